#!/usr/bin/env python3
"""The Windows packages' documents and the portable archive, the same bytes
from every build of one commit.

  windist.py docs OUTDIR README LICENCE MANPAGE...
      OUTDIR/README.txt and OUTDIR/LICENSE.txt (UTF-8 with a byte-order mark
      and CRLF line ends, as Notepad reads them everywhere) and
      OUTDIR/docs/NAME.txt, each manual page formatted by groff as plain text.
  windist.py zip ARCHIVE TOPDIR FILE[=NAME-IN-ARCHIVE]...
      the portable .zip: the files under TOPDIR/, in the order given, each
      dated SOURCE_DATE_EPOCH (default: 2000-01-01), with no extra fields.
"""
import os
import subprocess
import sys
import time
import zipfile
from pathlib import Path


def windows_text(text: str) -> bytes:
    return b"\xef\xbb\xbf" + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def docs(out: Path, readme: Path, licence: Path, pages: list) -> None:
    (out / "docs").mkdir(parents=True, exist_ok=True)
    (out / "README.txt").write_bytes(windows_text(readme.read_text(encoding="utf-8")))
    (out / "LICENSE.txt").write_bytes(windows_text(licence.read_text(encoding="utf-8")))
    for page in pages:
        # Plain text: no escape sequences, no overstriking for bold or underline.
        text = subprocess.run(["groff", "-t", "-man", "-Tutf8", "-P-c", "-P-b", "-P-o", "-P-u", str(page)],
                              check=True, capture_output=True, text=True,
                              env={**os.environ, "LC_ALL": "C.UTF-8"}).stdout
        (out / "docs" / (page.stem + ".txt")).write_bytes(windows_text(text))


def make_zip(archive: Path, top: str, files: list) -> None:
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "946684800"))
    # The zip format's dates start in 1980 and count seconds in twos.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    tmp = archive.with_suffix(".tmp")
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for entry in files:
            path, _, name = entry.partition("=")
            info = zipfile.ZipInfo(f"{top}/{name or Path(path).name}", date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0   # MS-DOS: no Unix modes or owners
            info.external_attr = 0x20   # the archive bit only
            z.writestr(info, Path(path).read_bytes())
    tmp.replace(archive)


def main(argv) -> int:
    if len(argv) >= 5 and argv[1] == "docs":
        docs(Path(argv[2]), Path(argv[3]), Path(argv[4]), [Path(p) for p in argv[5:]])
        return 0
    if len(argv) >= 4 and argv[1] == "zip":
        make_zip(Path(argv[2]), argv[3], argv[4:])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
