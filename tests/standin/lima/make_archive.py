#!/usr/bin/env python3
"""Packs the stand-in limactl the way Lima's release archive holds limactl: bin/limactl at the top
level, beside share/lima. The archive is the same bytes at every run (fixed times, owners and gzip
header), so its digest can be pinned when the build is configured.

share/lima holds a stand-in for Lima's guest agents, whose size (over 8 MiB, stored uncompressed)
makes a download of the archive report progress as a real one does.
"""

import argparse
import gzip
import io
import os
import tarfile

PADDING = 9 * 1024 * 1024


def add(tar, name, data=None, mode=0o755):
    info = tarfile.TarInfo(name)
    info.mtime = 0
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    info.mode = mode
    if data is None:
        info.type = tarfile.DIRTYPE
        tar.addfile(info)
    else:
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--limactl", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    with open(args.limactl, "rb") as f:
        limactl = f.read()
    partial = args.output + ".partial"
    with open(partial, "wb") as out, \
            gzip.GzipFile(filename="", mode="wb", compresslevel=0, mtime=0, fileobj=out) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.GNU_FORMAT) as tar:
        add(tar, "bin")
        add(tar, "bin/limactl", limactl)
        add(tar, "share")
        add(tar, "share/lima")
        add(tar, "share/lima/lima-guestagent.Linux-x86_64", bytes(PADDING), 0o644)
    os.replace(partial, args.output)


if __name__ == "__main__":
    main()
