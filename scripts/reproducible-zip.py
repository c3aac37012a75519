#!/usr/bin/env python3
"""Zips a folder so that the same files always give the same bytes: members in sorted order,
each dated SOURCE_DATE_EPOCH (UTC; zip dates have no time zone), with fixed permissions and
no extra fields such as the zip tool's Unix timestamps and owners.

    SOURCE_DATE_EPOCH=... python3 scripts/reproducible-zip.py OUT.zip BASE FOLDER
"""
import os
import pathlib
import sys
import time
import zipfile


def main():
    if len(sys.argv) != 4:
        sys.exit("use: reproducible-zip.py OUT.zip BASE FOLDER")
    target, base, folder = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    # Zip dates start in 1980 and count seconds in steps of two.
    stamp = max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800)
    date = time.gmtime(stamp - stamp % 2)[:6]
    files = sorted(path for path in (base / folder).rglob("*") if path.is_file())
    with zipfile.ZipFile(target, "w") as archive:
        for path in files:
            member = zipfile.ZipInfo(path.relative_to(base).as_posix(), date_time=date)
            member.compress_type = zipfile.ZIP_DEFLATED
            member.external_attr = 0o100644 << 16
            member.create_system = 3  # Unix, so that the permissions above are read
            archive.writestr(member, path.read_bytes(), compresslevel=9)


if __name__ == "__main__":
    main()
