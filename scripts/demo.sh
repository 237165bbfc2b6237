#!/usr/bin/env bash
# Builds quendar and runs it on a small demo drive made in ./demo-drive.
set -euo pipefail
cd "$(dirname "$0")/.."
# DOSBox runs the demo board's DS.COM, a real DOS program that nasm assembles.
scripts/install-deps.sh dosbox nasm
# The preset "release" of CMakePresets.json builds in ./build.
cmake --preset release >/dev/null
cmake --build --preset release
drive=$PWD/demo-drive
rm -rf "$drive"
mkdir -p "$drive"/BBS/{MAIL,FILES,NEWS.OLD,CATALOG,USERLOGS,MSGS.LOG,HOMEWORK,VOLUMES,OFFICE,EMPTY,name}
# The board's DS.COM, a DOS program found in \BBS, where it runs through
# DOSBox: it shows its command tail and writes it into \BBS\TAIL.TXT.
nasm -f bin -o "$drive/BBS/DS.COM" tests/dos/show_tail.asm
printf 'Welcome to the board.\r\n' >"$drive/BBS/WELCOME.TXT"
printf 'sysop,1\r\n' >"$drive/BBS/USERS.DAT"
printf 'first message\r\n' >"$drive/BBS/MAIL/MSG0001.TXT"
head -c 48213 /dev/zero >"$drive/BBS/FILES/ARCHIVE.ZIP"
printf 'old news\r\n' >"$drive/BBS/NEWS.OLD/1993.TXT"
status=0
QUENDAR_DRIVE="C:$drive" ./build/quendar || status=$?
echo "quendar exited with status $status"
for listing in "$drive"/BBS/DIR "$drive"/BBS/*/DIR; do
  echo "---- ${listing#"$drive"/}"
  tr -d '\r' <"$listing"
done
