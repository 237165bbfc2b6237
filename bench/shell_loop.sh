#!/bin/sh
# shell_loop.sh DRIVE_FOLDER
# The loop a Linux user would write for the job: a long listing of BBS into
# BBS/DIR, then into each folder of BBS and its long listing into DIR there.
cd "$1/BBS" || exit 1
ls -l >DIR
for area in */; do
  cd "$area" || exit 1
  ls -l >DIR
  cd ..
done
