#!/usr/bin/env python3
"""Packs the stand-in service package into the single-file tool the release serves.

The package is copied to a staging directory (without byte-code caches), its version.py is
replaced by the release version, and the result is written as an executable zipapp together
with its digest file in the form sha256sum writes.
"""

import argparse
import hashlib
import os
import shutil
import sys
import tempfile
import zipapp


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--package", required=True, help="the sallowfen package directory")
    parser.add_argument("--version", required=True)
    parser.add_argument("--output", required=True, help="path of the tool to write")
    parser.add_argument("--interpreter", default="/usr/bin/env python3",
                        help="the interpreter named in the tool's first line")
    args = parser.parse_args(argv)

    out_dir = os.path.dirname(os.path.abspath(args.output))
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="sallowfen-staging-", dir=out_dir) as staging:
        package = os.path.join(staging, os.path.basename(os.path.normpath(args.package)))
        shutil.copytree(args.package, package,
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
        with open(os.path.join(package, "version.py"), "w") as f:
            f.write(f'VERSION = "{args.version}"\n')
        # zipapp's own generated entry point drops main()'s return value; the tool's exit
        # status matters to its callers, so the entry point is written here.
        with open(os.path.join(staging, "__main__.py"), "w") as f:
            f.write("import sys\nfrom sallowfen.__main__ import main\nsys.exit(main())\n")
        # Written under a temporary name and renamed, so a half-built tool is never served.
        partial = args.output + ".partial"
        zipapp.create_archive(staging, partial, interpreter=args.interpreter)
    os.chmod(partial, 0o755)

    with open(partial, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    os.replace(partial, args.output)
    with open(args.output + ".sha256", "w") as f:
        f.write(f"{digest}  {os.path.basename(args.output)}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
