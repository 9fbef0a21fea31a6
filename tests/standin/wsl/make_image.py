#!/usr/bin/env python3
"""Writes the fixture WSL image that the stand-in release serves and the stand-in wsl.exe imports.

A tar of a tiny root file system: the account files useradd edits, empty home, root, tmp and var
folders, and a filler file of incompressible bytes, so that the image is larger than 8 MiB and its
download reports progress. The bytes are the same on every run, since the pins carry the image's
digest.
"""

import argparse
import hashlib
import io
import os
import sys
import tarfile

FILLER_BYTES = 8 * 1024 * 1024 + 4096

FILES = {
    "etc/passwd": ("root:x:0:0:root:/root:/bin/bash\n", 0o644),
    "etc/group": ("root:x:0:\nusers:x:100:\n", 0o644),
    "etc/shadow": ("root:*:19000:0:99999:7:::\n", 0o640),
    "etc/gshadow": ("root:*::\nusers:*::\n", 0o640),
    "etc/login.defs": ("UID_MIN 1000\nUID_MAX 60000\nGID_MIN 1000\nGID_MAX 60000\nUSERGROUPS_ENAB yes\n", 0o644),
    "etc/os-release": ('NAME="Sallowfen test root"\nID=sallowfen-test\n', 0o644),
}
DIRECTORIES = ["etc", "home", "root", "tmp", "var", "var/lib", "var/lib/fixture"]


def filler():
    out = bytearray()
    counter = 0
    while len(out) < FILLER_BYTES:
        out += hashlib.sha256(b"sallowfen wsl fixture %d" % counter).digest()
        counter += 1
    return bytes(out[:FILLER_BYTES])


def entry(name, kind, mode, size=0):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.size = size
    info.mtime = 1700000000
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    return info


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--output", required=True)
    args = parser.parse_args(argv)

    partial = args.output + ".partial"
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with tarfile.open(partial, "w", format=tarfile.USTAR_FORMAT) as tar:
        for name in DIRECTORIES:
            tar.addfile(entry(name, tarfile.DIRTYPE, 0o1777 if name == "tmp" else 0o755))
        for name, (text, mode) in sorted(FILES.items()):
            data = text.encode()
            tar.addfile(entry(name, tarfile.REGTYPE, mode, len(data)), io.BytesIO(data))
        data = filler()
        tar.addfile(entry("var/lib/fixture/filler.bin", tarfile.REGTYPE, 0o644, len(data)), io.BytesIO(data))
    os.replace(partial, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
