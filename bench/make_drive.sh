#!/usr/bin/env bash
# make_drive.sh N FILES DIR [long]
# Makes a benchmark drive: DIR/BBS holding N area folders (A0000001 ...) of
# FILES small files each (F0000001.TXT ...), all valid 8.3 names in capitals
# that hold none of the words that exclude an area. With "long" the files have
# long host names of one stem (longfilename_0000001.txt ...), each of which
# needs an alias. File sizes vary from 0 to
# 4,095 bytes so that listings show sizes of different widths. DIR must not
# exist yet or be empty, so that a mistyped path never mixes with real data.
# One Python process writes everything: no process per file.
set -euo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ] || { [ $# -eq 4 ] && [ "$4" != long ]; }; then
  echo "usage: $0 AREAS FILES_PER_AREA DRIVE_FOLDER [long]" >&2
  exit 2
fi
areas=$1 files=$2 drive=$3 style=${4:-short}
case "$areas$files" in *[!0-9]*)
  echo "$0: AREAS and FILES_PER_AREA must be numbers" >&2
  exit 2
  ;;
esac
if [ -e "$drive" ] && [ -n "$(ls -A "$drive")" ]; then
  echo "$0: $drive exists and is not empty" >&2
  exit 1
fi

/usr/bin/python3 - "$areas" "$files" "$drive" "$style" <<'EOF'
import os
import sys

areas, files, drive, style = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
extensions = ("TXT", "DAT", "ZIP", "ARC", "DOC", "EXE", "")
# One block of bytes sliced for every file: contents do not matter, sizes do.
block = bytes(range(32, 127)) * 44
bbs = os.path.join(drive, "BBS")
os.makedirs(bbs, exist_ok=True)
for a in range(1, areas + 1):
    area = os.path.join(bbs, "A%07d" % a)
    os.mkdir(area)
    for f in range(1, files + 1):
        ext = extensions[(a + f) % len(extensions)]
        if style == "long":
            name = "longfilename_%07d" % f + ("." + ext.lower() if ext else "")
        else:
            name = "F%07d" % f + ("." + ext if ext else "")
        size = (f * 7919 + a * 104729) % 4096
        fd = os.open(os.path.join(area, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        if size:
            os.write(fd, block[:size])
        os.close(fd)
EOF
