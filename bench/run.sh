#!/usr/bin/env bash
# run.sh [--quick] [--keep]
# Builds quendar (Release) and the floor, makes throwaway drives, and measures:
#   1. a whole run on 2,000 areas x 50 files, quendar beside the shell loop and
#      the floor in one hyperfine run;
#   2. scaling, 1,000 against 4,000 areas;
#   3. peak memory of quendar at 1,000 and 4,000 areas (and 16,000 areas of
#      5 files, to show it does not grow with the area pass);
#   4. bytes written to the terminal per area (1,000 against 2,000 areas);
#   5. the drive layer: DIR of a folder of 10,000 files (and of 20,000, to
#      show the cost is linear) and 2,000 CD commands into the subfolders of a
#      folder of 2,000 (and 4,000);
#   6. a DOS program: a whole run whose DS.COM (tests/dos/show_tail.asm,
#      assembled with nasm) runs through DOSBox, on a board with no areas,
#      against DOSBox started by hand on the same command, in one hyperfine
#      run (skipped when dosbox or nasm is missing);
#   7. clocks: the run of 1. with the drive's folders dated now against the
#      same dated a year ahead; and quendar under faketime with its clock a
#      year behind, as on a file system whose clock runs ahead, against
#      faketime with no offset (skipped when faketime is missing);
#   8. quendar --check on the drive of 1. against a run there;
#   9. naming: one area of 300,000 files with long host names of one stem,
#      each of which needs an alias, against one of 300,000 8.3 names.
# The read-ahead (QUENDAR_THREADS: unset the automatic count, 1 the
# sequential pass, N threads), each case one hyperfine run of quendar with
# the automatic count, quendar with QUENDAR_THREADS=1, the floor and the floor
# with -j J (J = nproc, at most 16):
#  10. parallel: the drive of 1., warm;
#  11. cold: the same with the page cache dropped before every run, and
#      20,000 areas x 2 files (skipped where /proc/sys/vm/drop_caches cannot
#      be written);
#  12. slow drive: 200 areas x 20 files through delayfs (bench/delayfs.c, a
#      FUSE pass-through that waits 200 us before every call, as a network
#      share does), once quendar and the floor are seen listing every area
#      through it (skipped without /dev/fuse or where the mount fails);
#  13. tmpfs: 2,000 areas x 50 files and 20,000 x 2 under /dev/shm;
#  14. one area of 50 files, quendar alone (means and standard deviations);
#  15. peak memory at 50,000 areas x 5 files, automatic and QUENDAR_THREADS=1.
# bench/threads.sh times QUENDAR_THREADS from 1 to 15 on its own.
# Prints a summary with the targets and writes it to bench/results/latest.md;
# hyperfine's own tables and raw timings go beside it. --quick takes fewer
# runs; --keep leaves the drives in place and prints where they are. The
# drives are made under $TMPDIR (default /tmp): TMPDIR=/dev/shm measures
# without the disk.
set -euo pipefail

quick=0 keep=0
for arg in "$@"; do
  case $arg in
  --quick) quick=1 ;;
  --keep) keep=1 ;;
  *)
    echo "usage: $0 [--quick] [--keep]" >&2
    exit 2
    ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
results=$bench/results
build=$root/build-bench
mkdir -p "$results"

if [ $quick -eq 1 ]; then
  warmup=1 runs=3 small_runs=5 cold_runs=2 slow_runs=2 one_area_runs=20
else
  warmup=3 runs=10 small_runs=20 cold_runs=5 slow_runs=5 one_area_runs=60
fi
# The runs named for quendar alone take its automatic thread count.
unset QUENDAR_THREADS
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# The parallel floor's threads: one a core, at most 16.
floor_jobs=$(nproc)
[ "$floor_jobs" -le 16 ] || floor_jobs=16

# --- tools -------------------------------------------------------------------
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v cc >/dev/null || need+=(build-essential)
/usr/bin/python3 -c 'import pyte' 2>/dev/null || need+=(python3-pyte)
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" </dev/null
fi
# Cases 6, 7 and 12 only: a failed install skips that case instead of the whole run.
dos_need=()
command -v dosbox >/dev/null || dos_need+=(dosbox)
command -v nasm >/dev/null || dos_need+=(nasm)
command -v faketime >/dev/null || dos_need+=(faketime)
command -v pkg-config >/dev/null || dos_need+=(pkg-config)
[ -e /usr/include/fuse3/fuse.h ] || dos_need+=(libfuse3-dev)
command -v fusermount3 >/dev/null || dos_need+=(fuse3)
if [ ${#dos_need[@]} -gt 0 ]; then
  echo "== installing: ${dos_need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  { $sudo_cmd apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${dos_need[@]}" </dev/null; } ||
    echo "   could not install ${dos_need[*]}"
fi

# --- build -------------------------------------------------------------------
# The presets "bench" of CMakePresets.json (Release, no tests, only the target
# quendar); cmake finds the presets in the folder it runs in.
echo "== build (Release) in $build"
(cd "$root" && cmake --preset bench >/dev/null)
quendar=$build/quendar
if ! (cd "$root" && cmake --build --preset bench -j4) >"$build/build.log" 2>&1; then
  echo "   quendar does not build yet (see $build/build.log); measuring the others only"
  rm -f "$quendar"
fi
floor=$build/floor
cc -O2 -pthread -o "$floor" "$bench/floor.c"
shell_loop=$bench/shell_loop.sh
delayfs=$build/delayfs
# shellcheck disable=SC2046 # pkg-config's flags are words
if ! { pkg-config --exists fuse3 2>/dev/null &&
  cc -O2 -Wall $(pkg-config --cflags fuse3) -o "$delayfs" "$bench/delayfs.c" \
    $(pkg-config --libs fuse3) 2>"$build/delayfs.log"; }; then
  delayfs=""
fi

# --- drives ------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/quendar-bench.XXXXXX")
fuse_mount="" shm=""
# The slow drive's mount goes first, whatever else is kept: removing files
# under a live mount would remove the backing folder's through it.
cleanup() {
  if [ -n "$fuse_mount" ] && mountpoint -q "$fuse_mount"; then
    fusermount3 -u "$fuse_mount" || umount -l "$fuse_mount" || true
  fi
  if [ $keep -eq 0 ]; then
    rm -rf --one-file-system "$work"
    [ -z "$shm" ] || rm -rf --one-file-system "$shm"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
if [ $keep -eq 1 ]; then
  echo "== drives kept in $work"
fi
# A drive named by its folder in $work, or by its own absolute path.
drive_path() { # drive
  case $1 in /*) echo "$1" ;; *) echo "$work/$1" ;; esac
}

echo "== making drives in $work"
make_drive() { # drive areas files
  "$bench/make_drive.sh" "$2" "$3" "$(drive_path "$1")"
}
make_drive a2000 2000 50
make_drive a1000 1000 50
make_drive a4000 4000 50
make_drive f0 1 0
make_drive f10k 1 10000
make_drive f20k 1 20000
make_drive cd2000 2000 0
make_drive cd4000 4000 0
make_drive a16000 16000 5
make_drive n300k 1 300000
"$bench/make_drive.sh" 1 300000 "$work/l300k" long
# New files are written back to disk for a while after they are made; let
# that finish so it does not slow whichever command happens to run first.
sync -f "$work"

# The way quendar runs here: no terminal at all (input from /dev/null, output
# thrown away, a new session so that it has no /dev/tty either); with THREADS,
# QUENDAR_THREADS set to it, else its automatic count.
quendar_cmd() { # drive [threads]
  echo "${2:+QUENDAR_THREADS=$2 }QUENDAR_DRIVE=$(drive_path "$1") setsid -w $quendar </dev/null >/dev/null 2>&1"
}

# Whether the last run (after $work/marker was touched) left a fresh listing
# in BBS and in every area.
listed_every_area() { # drive areas
  local d made
  d=$(drive_path "$1")
  made=$(find "$d/BBS" -mindepth 2 -maxdepth 2 -name DIR -type f -newer "$work/marker" | wc -l)
  [ -n "$(find "$d/BBS/DIR" -newer "$work/marker")" ] && [ "$made" -eq "$2" ]
}

# Checks that a run of quendar left a fresh listing in BBS and in every area.
# Nothing is deleted first: freeing blocks on a disk mounted with discard
# would slow the timed runs that follow.
quendar_works() { # drive areas [threads]
  [ -x "$quendar" ] || return 1
  touch "$work/marker"
  timeout 300 sh -c "$(quendar_cmd "$1" "${3:-}")" || true
  listed_every_area "$1" "$2"
}

have_quendar=1
if ! quendar_works a2000 2000; then
  have_quendar=0
  echo "   quendar did not list every area; its figures are left out"
fi

# stat JSON INDEX FIELD: a field of one command's result in a hyperfine export.
stat() {
  /usr/bin/python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print(r[sys.argv[3]])' "$@"
}
# cpu JSON INDEX: user plus system time of one command, mean over its runs.
cpu() { /usr/bin/python3 -c "print($(stat "$1" "$2" user) + $(stat "$1" "$2" system))"; }
calc() { /usr/bin/python3 -c "print($1)"; }
fmt_ms() { /usr/bin/python3 -c "print('%.1f' % (1000 * ($1)))"; }

hf() { # label runs-per-command [--prepare command ...] -n name command ...
  local label=$1 n=$2
  shift 2
  echo "== $label"
  # Each timed run starts with nothing of an earlier run left to write back;
  # a caller's own --prepare, one a command, must do so too.
  local prepare=(--prepare "sync -f $work")
  if [ "$1" = --prepare ]; then prepare=(); fi
  # HF_WARMUP, set for one call, gives its own number of warmup runs.
  hyperfine --style basic -u millisecond -w "${HF_WARMUP:-$warmup}" -r "$n" "${prepare[@]}" \
    --export-markdown "$results/$label.md" --export-json "$results/$label.json" "$@"
}

# --- 1. side by side ---------------------------------------------------------
args=()
[ $have_quendar -eq 1 ] && args+=(-n quendar "$(quendar_cmd a2000)")
args+=(-n "shell loop" "$shell_loop $work/a2000" -n floor "$floor $work/a2000")
hf compare-2000 "$runs" "${args[@]}"
j=$results/compare-2000.json
if [ $have_quendar -eq 1 ]; then
  t_q=$(stat "$j" 0 median) t_sh=$(stat "$j" 1 median) t_fl=$(stat "$j" 2 median)
  c_q=$(cpu "$j" 0) c_sh=$(cpu "$j" 1) c_fl=$(cpu "$j" 2)
else
  t_sh=$(stat "$j" 0 median) t_fl=$(stat "$j" 1 median)
  c_sh=$(cpu "$j" 0) c_fl=$(cpu "$j" 1)
fi

# --- 2. scaling --------------------------------------------------------------
args=(-n "floor 1000" "$floor $work/a1000" -n "floor 4000" "$floor $work/a4000")
if [ $have_quendar -eq 1 ]; then
  if ! { quendar_works a1000 1000 && quendar_works a4000 4000; }; then
    echo "   (a scaling run left an area without a listing)"
  fi
  args=(-n "quendar 1000" "$(quendar_cmd a1000)" -n "quendar 4000" "$(quendar_cmd a4000)" "${args[@]}")
fi
hf scaling "$runs" "${args[@]}"
j=$results/scaling.json
if [ $have_quendar -eq 1 ]; then
  t_q1=$(stat "$j" 0 median) t_q4=$(stat "$j" 1 median) t_f1=$(stat "$j" 2 median) t_f4=$(stat "$j" 3 median)
  c_q1=$(cpu "$j" 0) c_q4=$(cpu "$j" 1) c_f1=$(cpu "$j" 2) c_f4=$(cpu "$j" 3)
else
  t_f1=$(stat "$j" 0 median) t_f4=$(stat "$j" 1 median)
  c_f1=$(cpu "$j" 0) c_f4=$(cpu "$j" 1)
fi

if [ $have_quendar -eq 1 ]; then
  # --- 3. peak memory --------------------------------------------------------
  echo "== peak memory"
  peak() { # drive [threads] -> KiB
    touch "$work/marker"
    local threads=()
    [ -z "${2:-}" ] || threads=(QUENDAR_THREADS="$2")
    env "${threads[@]}" QUENDAR_DRIVE="$(drive_path "$1")" /usr/bin/time -f %M -o "$work/time.out" \
      setsid -w "$quendar" </dev/null >/dev/null 2>&1 || true
    tail -n 1 "$work/time.out"
  }
  m1=$(peak a1000) m4=$(peak a4000) m16=$(peak a16000)
  echo "   1,000 areas: $m1 KiB, 4,000 areas: $m4 KiB, 16,000 areas of 5 files: $m16 KiB"

  # --- 4. terminal bytes per area --------------------------------------------
  echo "== bytes written to the terminal"
  tty_bytes() { # drive
    QUENDAR_DRIVE=$work/$1 /usr/bin/python3 "$bench/pty_bytes.py" "$quendar" 2>/dev/null | tail -n 1
  }
  b1=$(tty_bytes a1000) b2=$(tty_bytes a2000)
  per_area=$(calc "($b2 - $b1) / 1000")
  echo "   1,000 areas: $b1 bytes, 2,000 areas: $b2 bytes, $per_area per area"

  # --- 5. drive layer --------------------------------------------------------
  if ! { quendar_works f10k 1 && quendar_works f20k 1 && quendar_works cd2000 2000 &&
    quendar_works cd4000 4000; }; then
    echo "   (a drive-layer run left an area without a listing)"
  fi
  hf drive-layer "$small_runs" \
    -n "1 empty area" "$(quendar_cmd f0)" \
    -n "1 area of 10,000 files" "$(quendar_cmd f10k)" \
    -n "1 area of 20,000 files" "$(quendar_cmd f20k)" \
    -n "2,000 empty areas" "$(quendar_cmd cd2000)" \
    -n "4,000 empty areas" "$(quendar_cmd cd4000)"
  j=$results/drive-layer.json
  t_e=$(stat "$j" 0 median) t_10k=$(stat "$j" 1 median) t_20k=$(stat "$j" 2 median)
  t_cd2=$(stat "$j" 3 median) t_cd4=$(stat "$j" 4 median)
fi

# --- 6. a DOS program ---------------------------------------------------------
have_dos=0
if [ $have_quendar -eq 0 ]; then
  echo "== DOS program: skipped, quendar did not build or did not list every area"
elif ! command -v dosbox >/dev/null || ! command -v nasm >/dev/null; then
  echo "== DOS program: skipped, dosbox or nasm is missing (apt-get install dosbox nasm)"
else
  make_drive dos 0 0
  nasm -f bin -o "$work/dos/BBS/DS.COM" "$root/tests/dos/show_tail.asm"
  # Both runs take the same DOSBox, with the default time limit; HOME is a
  # throwaway folder so that DOSBox by hand leaves its configuration file
  # there, not in the user's HOME, and reads the same defaults on every
  # machine.
  unset QUENDAR_DOSBOX QUENDAR_DOS_TIMEOUT
  mkdir "$work/dosbox-home"
  by_hand="HOME=$work/dosbox-home SDL_VIDEODRIVER=dummy dosbox -c 'mount c $work/dos' -c 'c:'"
  by_hand+=" -c 'cd \\BBS' -c 'DS N/S > OUT.TXT' -c exit </dev/null"
  # Each must have run DS.COM with its tail, or the figures compare nothing.
  dos_ran() { # command
    rm -f "$work/dos/BBS/TAIL.TXT"
    timeout 300 sh -c "$1" >"$work/dos.out" 2>&1 || true
    [ "$(cat "$work/dos/BBS/TAIL.TXT" 2>/dev/null)" = " N/S" ]
  }
  if ! dos_ran "QUENDAR_DRIVE=$work/dos setsid -w $quendar </dev/null >$work/dos-quendar.out 2>&1"; then
    echo "== DOS program: skipped, quendar did not run DS.COM through DOSBox:"
    sed 's/^/   | /' "$work/dos-quendar.out"
  elif ! grep -q '^TAIL: N/S' "$work/dos-quendar.out"; then
    echo "== DOS program: skipped, quendar did not show DS.COM's output:"
    sed 's/^/   | /' "$work/dos-quendar.out"
  elif ! dos_ran "$by_hand"; then
    echo "== DOS program: skipped, DOSBox by hand did not run DS.COM:"
    sed 's/^/   | /' "$work/dos.out"
  else
    have_dos=1
    hf dos-program "$small_runs" -n "quendar, DS.COM in DOSBox" "$(quendar_cmd dos)" \
      -n "DOSBox by hand" "$by_hand"
    j=$results/dos-program.json
    d_q=$(stat "$j" 0 mean) d_qsd=$(stat "$j" 0 stddev) d_h=$(stat "$j" 1 mean) d_hsd=$(stat "$j" 1 stddev)
  fi
fi

# --- 7. clocks ---------------------------------------------------------------
have_skew=0 have_fs_clock=0
if [ $have_quendar -eq 1 ]; then
  # Every timed run dates the folders anew (the root, BBS and every area, as
  # a tree unpacked from a machine whose clock is ahead): a run's listings
  # date the folders it writes in.
  date_folders() { # drive date -> a prepare command
    echo "find $work/$1 -maxdepth 2 -type d -exec touch -d '$2' {} + && sync -f $work"
  }
  # quendar's wall clock shifted by faketime (by 0, or a year back, as under
  # a server whose clock is ahead); file stamps and the monotonic clock stay
  # real.
  faketime_cmd() { # drive offset
    echo "QUENDAR_DRIVE=$work/$1 setsid -w env FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1" \
      "faketime -f $2 $quendar </dev/null >/dev/null 2>&1"
  }
  args=(--prepare "$(date_folders a2000 now)" --prepare "$(date_folders a2000 '+1 year')")
  if command -v faketime >/dev/null; then
    have_fs_clock=1
    args+=(--prepare "$(date_folders a2000 now)" --prepare "$(date_folders a2000 now)")
  fi
  args+=(-n "folders dated now" "$(quendar_cmd a2000)")
  args+=(-n "folders dated a year ahead" "$(quendar_cmd a2000)")
  if [ $have_fs_clock -eq 1 ]; then
    args+=(-n "under faketime, no offset" "$(faketime_cmd a2000 +0d)")
    args+=(-n "under faketime, file system's clock a year ahead" "$(faketime_cmd a2000 -365d)")
  fi
  have_skew=1
  hf clocks "$runs" "${args[@]}"
  j=$results/clocks.json
  k_now=$(stat "$j" 0 median) k_ahead=$(stat "$j" 1 median)
  if [ $have_fs_clock -eq 1 ]; then k_ft0=$(stat "$j" 2 median) k_fs=$(stat "$j" 3 median); fi
fi

# --- 8. the check ----------------------------------------------------------------
have_check=0
if [ $have_quendar -eq 1 ]; then
  # It must have read every area, or the figures compare nothing.
  if QUENDAR_DRIVE=$work/a2000 "$quendar" --check </dev/null >"$work/check.out" 2>&1 &&
    tail -n 1 "$work/check.out" | grep -q '^2000 areas would be listed, 0 folders passed over'; then
    have_check=1
    hf check "$runs" \
      -n "quendar --check" "QUENDAR_DRIVE=$work/a2000 setsid -w $quendar --check </dev/null >/dev/null 2>&1" \
      -n "quendar, a run" "$(quendar_cmd a2000)"
    j=$results/check.json
    t_ck=$(stat "$j" 0 median) t_ckr=$(stat "$j" 1 median)
  else
    echo "== check: skipped, quendar --check did not tell every area listed:"
    sed 's/^/   | /' "$work/check.out" | tail -n 5
  fi
fi

# --- 9. naming ---------------------------------------------------------------------
have_naming=0
if [ $have_quendar -eq 1 ]; then
  if quendar_works n300k 1 && quendar_works l300k 1; then
    have_naming=1
    hf naming "$([ $quick -eq 1 ] && echo 2 || echo 5)" \
      -n "300,000 8.3 names" "$(quendar_cmd n300k)" \
      -n "300,000 long names" "$(quendar_cmd l300k)"
    j=$results/naming.json
    t_n83=$(stat "$j" 0 median) t_nlong=$(stat "$j" 1 median)
  else
    echo "== naming: skipped, a run left the area of 300,000 files without a listing"
  fi
fi

# --- 10.-15. the read-ahead -------------------------------------------------------
# The four commands of a read-ahead case on one drive, in this order:
# quendar with its automatic threads, quendar sequential, the floor, the
# parallel floor.
four_commands() { # drive
  local d
  d=$(drive_path "$1")
  args=(-n "quendar" "$(quendar_cmd "$1")" -n "quendar, QUENDAR_THREADS=1" "$(quendar_cmd "$1" 1)"
    -n "floor" "$floor $d" -n "floor -j $floor_jobs" "$floor -j $floor_jobs $d")
}
# medians JSON: the four medians of a run of four_commands, on one line.
medians() {
  echo "$(stat "$1" 0 median) $(stat "$1" 1 median) $(stat "$1" 2 median) $(stat "$1" 3 median)"
}

# --- 10. parallel, warm ------------------------------------------------------------
have_parallel=0
if [ $have_quendar -eq 1 ]; then
  have_parallel=1
  # Case 7 left the folders dated ahead or under faketime: dated now again.
  find "$work/a2000" -maxdepth 2 -type d -exec touch {} +
  four_commands a2000
  hf parallel "$runs" "${args[@]}"
  read -r par_q par_q1 par_f par_fj < <(medians "$results/parallel.json")
fi

# --- 11. cold ------------------------------------------------------------------------
have_cold=0 cold_why=""
drop_caches="sync; echo 3 > /proc/sys/vm/drop_caches"
if [ $have_quendar -eq 0 ]; then
  cold_why="quendar did not build or did not list every area"
elif ! (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
  cold_why="this machine does not let /proc/sys/vm/drop_caches be written (root outside a container is needed)"
else
  make_drive c20000 20000 2
  if ! quendar_works c20000 20000; then
    cold_why="quendar did not list every area of 20,000 x 2"
  else
    have_cold=1
    # The page cache is dropped before every run, warmups included; the runs
    # before left every listing in place, as a nightly run finds them.
    four_commands a2000
    HF_WARMUP=0 hf cold-2000 "$cold_runs" --prepare "$drop_caches" "${args[@]}"
    read -r cold_q cold_q1 cold_f cold_fj < <(medians "$results/cold-2000.json")
    four_commands c20000
    HF_WARMUP=0 hf cold-20000 "$cold_runs" --prepare "$drop_caches" "${args[@]}"
    read -r cold20k_q cold20k_q1 cold20k_f cold20k_fj < <(medians "$results/cold-20000.json")
  fi
fi
[ -z "$cold_why" ] || echo "== cold: skipped, $cold_why"

# --- 12. slow drive ------------------------------------------------------------------
# 200 areas x 20 files take the sequential runs about 8 s through a delay of
# 200 us (measured: 300 x 20 took the floor 10.5 s, quendar 11.8 s).
have_slow=0 slow_why="" slow_delay_us=200 slow_areas=200 slow_files=20
# Every listing of the slow drive holds every file of its area.
lists_every_file() { # drive
  local d area
  d=$(drive_path "$1")
  for area in A0000001 "$(printf 'A%07d' "$slow_areas")"; do
    [ "$(grep -c '^F0' "$d/BBS/$area/DIR" 2>/dev/null)" = "$slow_files" ] || return 1
  done
}
if [ $have_quendar -eq 0 ]; then
  slow_why="quendar did not build or did not list every area"
elif [ -z "$delayfs" ]; then
  slow_why="delayfs did not build (libfuse3-dev and pkg-config; see $build/delayfs.log)"
elif [ ! -c /dev/fuse ]; then
  slow_why="there is no /dev/fuse"
else
  make_drive slow-backing "$slow_areas" "$slow_files"
  mkdir "$work/slow"
  mount_options="delay=$slow_delay_us,default_permissions,max_threads=64"
  [ "$(id -u)" -ne 0 ] || mount_options+=",allow_other"
  if ! "$delayfs" "$work/slow-backing" "$work/slow" -o "$mount_options" 2>"$work/delayfs.err" ||
    ! mountpoint -q "$work/slow"; then
    slow_why="delayfs could not mount: $(head -n 1 "$work/delayfs.err")"
  else
    fuse_mount=$work/slow
    touch "$work/marker"
    timeout 300 "$floor" -j "$floor_jobs" "$work/slow" || true
    if ! { listed_every_area slow "$slow_areas" && lists_every_file slow; }; then
      slow_why="the floor did not list every file of every area through the mount"
    elif ! { quendar_works slow "$slow_areas" && lists_every_file slow; }; then
      slow_why="quendar did not list every file of every area through the mount"
    else
      have_slow=1
      # The checks above were the warmup.
      four_commands slow
      HF_WARMUP=0 hf slow-drive "$slow_runs" "${args[@]}"
      read -r slow_q slow_q1 slow_f slow_fj < <(medians "$results/slow-drive.json")
    fi
  fi
fi
[ -z "$slow_why" ] || echo "== slow drive: skipped, $slow_why"

# --- 13. tmpfs -----------------------------------------------------------------------
have_tmpfs=0 tmpfs_why=""
if [ $have_quendar -eq 0 ]; then
  tmpfs_why="quendar did not build or did not list every area"
elif [ "$(df -T /dev/shm 2>/dev/null | awk 'NR==2{print $2}')" != tmpfs ]; then
  tmpfs_why="/dev/shm is no tmpfs"
elif [ "$(df -k --output=avail /dev/shm | tail -n 1)" -lt $((2 * 1024 * 1024)) ]; then
  tmpfs_why="/dev/shm has less than 2 GiB free"
else
  shm=$(mktemp -d /dev/shm/quendar-bench.XXXXXX)
  [ $keep -eq 0 ] || echo "== tmpfs drives kept in $shm"
  make_drive "$shm/a2000" 2000 50
  make_drive "$shm/a20000" 20000 2
  if ! { quendar_works "$shm/a2000" 2000 && quendar_works "$shm/a20000" 20000; }; then
    tmpfs_why="quendar did not list every area under /dev/shm"
  else
    have_tmpfs=1
    four_commands "$shm/a2000"
    hf tmpfs-2000 "$runs" "${args[@]}"
    read -r shm_q shm_q1 shm_f shm_fj < <(medians "$results/tmpfs-2000.json")
    four_commands "$shm/a20000"
    hf tmpfs-20000 "$runs" "${args[@]}"
    read -r shm20k_q shm20k_q1 shm20k_f shm20k_fj < <(medians "$results/tmpfs-20000.json")
  fi
fi
[ -z "$tmpfs_why" ] || echo "== tmpfs: skipped, $tmpfs_why"

# --- 14. one area ----------------------------------------------------------------------
have_one=0
if [ $have_quendar -eq 1 ]; then
  make_drive a1 1 50
  if quendar_works a1 1 && quendar_works a1 1 1; then
    have_one=1
    hf one-area "$one_area_runs" -n "quendar" "$(quendar_cmd a1)" \
      -n "quendar, QUENDAR_THREADS=1" "$(quendar_cmd a1 1)"
    j=$results/one-area.json
    o_q=$(stat "$j" 0 mean) o_qsd=$(stat "$j" 0 stddev) o_1=$(stat "$j" 1 mean) o_1sd=$(stat "$j" 1 stddev)
  else
    echo "== one area: skipped, quendar did not list the area"
  fi
fi

# --- 15. peak memory, 50,000 areas ---------------------------------------------------
have_m50=0
if [ $have_quendar -eq 1 ]; then
  # On the disk, as 3.: the same binary held 15.2 MiB there and 18.7 MiB on
  # tmpfs (measured), so the file system is part of the figure.
  echo "== peak memory, 50,000 areas x 5 files"
  make_drive a50000 50000 5
  sync -f "$work/a50000"
  m50=$(peak a50000)
  if listed_every_area a50000 50000; then
    m50_1=$(peak a50000 1)
    if listed_every_area a50000 50000; then
      have_m50=1
      echo "   automatic: $m50 KiB, QUENDAR_THREADS=1: $m50_1 KiB"
    fi
  fi
  [ $have_m50 -eq 1 ] || echo "   skipped: quendar did not list every area of 50,000"
fi

# --- summary -----------------------------------------------------------------
verdict() { # python condition -> met / MISSED
  if [ "$(calc "$1")" = True ]; then echo met; else echo MISSED; fi
}
out=$results/latest.md
{
  echo "# Benchmark results"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD)," \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //') x $(nproc)," \
    "Linux $(uname -r), $(df -T "$work" | awk 'NR==2{print $2}') file system," \
    "$([ $quick -eq 1 ] && echo "quick mode, ")$runs runs after $warmup warmup runs."
  echo
  echo "Times are medians of wall-clock time, but for the DOS program's and the one area's (mean ±"
  echo "standard deviation); CPU is user plus system time, mean over the runs. The machine may be"
  echo "shared: load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end."
  echo "The read-ahead's commands: quendar (QUENDAR_THREADS unset, its automatic count), quendar with"
  echo "QUENDAR_THREADS=1, the floor, the floor with -j $floor_jobs (its areas over $floor_jobs threads)."
  echo
  echo "| Measure | Value | Target | |"
  echo "|---|---|---|---|"
  echo "| floor, 2,000 areas x 50 files | $(fmt_ms "$t_fl") ms (CPU $(fmt_ms "$c_fl")) | | |"
  echo "| shell loop, same drive | $(fmt_ms "$t_sh") ms (CPU $(fmt_ms "$c_sh")) | | |"
  echo "| shell loop / floor | $(calc "round($t_sh / $t_fl, 2)") x | about 4.5 x | |"
  if [ $have_quendar -eq 1 ]; then
    echo "| quendar, same drive | $(fmt_ms "$t_q") ms (CPU $(fmt_ms "$c_q")) | | |"
    echo "| quendar / floor | $(calc "round($t_q / $t_fl, 2)") x (CPU $(calc "round($c_q / $c_fl, 2)") x) | at most 1.3 x | $(verdict "$t_q / $t_fl <= 1.3") |"
    echo "| shell loop / quendar | $(calc "round($t_sh / $t_q, 2)") x | at least 3.5 x | $(verdict "$t_sh / $t_q >= 3.5") |"
    echo "| quendar, 1,000 / 4,000 areas | $(fmt_ms "$t_q1") / $(fmt_ms "$t_q4") ms (CPU $(fmt_ms "$c_q1") / $(fmt_ms "$c_q4")) | | |"
    echo "| quendar, 4,000 / 1,000 areas | $(calc "round($t_q4 / $t_q1, 2)") x (CPU $(calc "round($c_q4 / $c_q1, 2)") x) | about 4 (linear; at most 4.6) | $(verdict "$t_q4 / $t_q1 <= 4.6") |"
  fi
  echo "| floor, 1,000 / 4,000 areas | $(fmt_ms "$t_f1") / $(fmt_ms "$t_f4") ms (CPU $(fmt_ms "$c_f1") / $(fmt_ms "$c_f4")) | | |"
  echo "| floor, 4,000 / 1,000 areas | $(calc "round($t_f4 / $t_f1, 2)") x (CPU $(calc "round($c_f4 / $c_f1, 2)") x) | (the file system's own scaling) | |"
  if [ $have_quendar -eq 1 ]; then
    echo "| quendar / floor at 1,000 / 4,000 areas | $(calc "round($t_q1 / $t_f1, 2)") / $(calc "round($t_q4 / $t_f4, 2)") x | at most 1.3 x | $(verdict "max($t_q1 / $t_f1, $t_q4 / $t_f4) <= 1.3") |"
    echo "| peak memory, 1,000 / 4,000 areas | $(calc "round($m1 / 1024, 1)") / $(calc "round($m4 / 1024, 1)") MiB | under 16 MiB | $(verdict "max($m1, $m4) < 16 * 1024") |"
    echo "| peak memory, 16,000 areas of 5 files | $(calc "round($m16 / 1024, 1)") MiB ($(calc "round(($m16 - $m4) * 1024 / 12000)") bytes per area beyond 4,000) | under 16 MiB | $(verdict "$m16 < 16 * 1024") |"
    echo "| terminal bytes, 1,000 / 2,000 areas | $b1 / $b2 | | |"
    echo "| terminal bytes per area | $per_area | at most about 64 | $(verdict "$per_area <= 64") |"
    echo "| whole run, 1 empty area | $(fmt_ms "$t_e") ms | | |"
    echo "| DIR of 10,000 files (run less the empty run) | $(fmt_ms "$t_10k - $t_e") ms | | |"
    echo "| DIR of 20,000 / 10,000 files | $(calc "round(($t_20k - $t_e) / ($t_10k - $t_e), 2)") x | about 2 (linear) | $(verdict "($t_20k - $t_e) / ($t_10k - $t_e) <= 2.3") |"
    echo "| 2,000 CD (each with a DIR of an empty folder) | $(fmt_ms "$t_cd2") ms, $(calc "round(1e6 * $t_cd2 / 2000, 1)") us per area | | |"
    echo "| 4,000 / 2,000 empty areas | $(calc "round($t_cd4 / $t_cd2, 2)") x | about 2 (linear) | $(verdict "$t_cd4 / $t_cd2 <= 2.3") |"
  else
    echo "| quendar | not measured: it did not build or did not list every area | | |"
  fi
  if [ $have_skew -eq 1 ]; then
    echo "| quendar, 2,000 areas x 50 files, folders dated now / a year ahead | $(fmt_ms "$k_now") / $(fmt_ms "$k_ahead") ms | | |"
    echo "| folders dated a year ahead / dated now | $(calc "round($k_ahead / $k_now, 2)") x | at most 1.2 x | $(verdict "$k_ahead / $k_now <= 1.2") |"
    if [ $have_fs_clock -eq 1 ]; then
      echo "| same under faketime, no offset / file system's clock a year ahead | $(fmt_ms "$k_ft0") / $(fmt_ms "$k_fs") ms | | |"
      echo "| file system's clock a year ahead / no offset | $(calc "round($k_fs / $k_ft0, 2)") x | at most 1.2 x | $(verdict "$k_fs / $k_ft0 <= 1.2") |"
    else
      echo "| file system's clock a year ahead | not measured: faketime is missing | at most 1.2 x | |"
    fi
  fi
  if [ $have_check -eq 1 ]; then
    echo "| quendar --check / a run, 2,000 areas x 50 files | $(fmt_ms "$t_ck") / $(fmt_ms "$t_ckr") ms, $(calc "round($t_ck / $t_ckr, 2)") x | at most 1 x | $(verdict "$t_ck <= $t_ckr") |"
  else
    echo "| quendar --check / a run | not measured: see the run's output | at most 1 x | |"
  fi
  if [ $have_naming -eq 1 ]; then
    echo "| 1 area of 300,000 files, 8.3 / long names (aliases) | $(fmt_ms "$t_n83") / $(fmt_ms "$t_nlong") ms | | |"
    echo "| long names / 8.3 names | $(calc "round($t_nlong / $t_n83, 2)") x | at most 3 x | $(verdict "$t_nlong / $t_n83 <= 3") |"
  else
    echo "| long names / 8.3 names, 300,000 files | not measured: see the run's output | at most 3 x | |"
  fi
  if [ $have_dos -eq 1 ]; then
    echo "| DS.COM through DOSBox, whole run of quendar, no areas | $(fmt_ms "$d_q") ± $(fmt_ms "$d_qsd") ms | | |"
    echo "| DS.COM in DOSBox by hand | $(fmt_ms "$d_h") ± $(fmt_ms "$d_hsd") ms | | |"
    echo "| quendar / DOSBox by hand | $(calc "round($d_q / $d_h, 2)") x | at most 1.1 x | $(verdict "$d_q / $d_h <= 1.1") |"
  else
    echo "| quendar / DOSBox by hand (DS.COM) | not measured: see the run's output | at most 1.1 x | |"
  fi
  if [ $have_parallel -eq 1 ]; then
    echo "| read-ahead, 2,000 areas x 50 files, warm: quendar / QUENDAR_THREADS=1 / floor / floor -j $floor_jobs | $(fmt_ms "$par_q") / $(fmt_ms "$par_q1") / $(fmt_ms "$par_f") / $(fmt_ms "$par_fj") ms | | |"
    echo "| floor / quendar, warm | $(calc "round($par_f / $par_q, 2)") x | at least 2.5 x | $(verdict "$par_f / $par_q >= 2.5") |"
    echo "| quendar / floor -j $floor_jobs, warm | $(calc "round($par_q / $par_fj, 2)") x | at most 1.5 x | $(verdict "$par_q / $par_fj <= 1.5") |"
    echo "| QUENDAR_THREADS=1 / floor, warm | $(calc "round($par_q1 / $par_f, 2)") x | (at most 1.1 x on tmpfs, below) | |"
  else
    echo "| read-ahead, warm | not measured: quendar did not build or did not list every area | | |"
  fi
  # cold_rows SHAPE Q Q1 F FJ [LEAST]: one cold case's times and ratios; LEAST, the
  # least floor / quendar ratio its target asks for, if it has one.
  cold_rows() {
    local target="" met=""
    if [ -n "${6:-}" ]; then target="at least $6 x" met=$(verdict "$4 / $2 >= $6"); fi
    echo "| cold (page cache dropped), $1: quendar / QUENDAR_THREADS=1 / floor / floor -j $floor_jobs | $(fmt_ms "$2") / $(fmt_ms "$3") / $(fmt_ms "$4") / $(fmt_ms "$5") ms | | |"
    echo "| floor / quendar, cold, $1 | $(calc "round($4 / $2, 2)") x | $target | $met |"
    echo "| quendar / floor -j $floor_jobs, cold, $1 | $(calc "round($2 / $5, 2)") x | | |"
  }
  if [ $have_cold -eq 1 ]; then
    cold_rows "2,000 x 50" "$cold_q" "$cold_q1" "$cold_f" "$cold_fj" 3
    cold_rows "20,000 x 2" "$cold20k_q" "$cold20k_q1" "$cold20k_f" "$cold20k_fj"
  else
    echo "| read-ahead, cold | not measured: $cold_why | at least 3 x | |"
  fi
  if [ $have_slow -eq 1 ]; then
    echo "| slow drive ($slow_delay_us us a call), $slow_areas x $slow_files: quendar / QUENDAR_THREADS=1 / floor / floor -j $floor_jobs | $(fmt_ms "$slow_q") / $(fmt_ms "$slow_q1") / $(fmt_ms "$slow_f") / $(fmt_ms "$slow_fj") ms | | |"
    echo "| QUENDAR_THREADS=1 / quendar, slow drive | $(calc "round($slow_q1 / $slow_q, 2)") x | at least 5 x | $(verdict "$slow_q1 / $slow_q >= 5") |"
    echo "| floor / floor -j $floor_jobs, slow drive | $(calc "round($slow_f / $slow_fj, 2)") x | (what threads win there) | |"
    echo "| quendar / floor -j $floor_jobs; QUENDAR_THREADS=1 / floor, slow drive | $(calc "round($slow_q / $slow_fj, 2)") x; $(calc "round($slow_q1 / $slow_f, 2)") x | | |"
  else
    echo "| read-ahead, slow drive | not measured: $slow_why | at least 5 x | |"
  fi
  if [ $have_tmpfs -eq 1 ]; then
    echo "| tmpfs, 2,000 x 50: quendar / QUENDAR_THREADS=1 / floor / floor -j $floor_jobs | $(fmt_ms "$shm_q") / $(fmt_ms "$shm_q1") / $(fmt_ms "$shm_f") / $(fmt_ms "$shm_fj") ms | | |"
    echo "| QUENDAR_THREADS=1 / floor, tmpfs, 2,000 x 50 | $(calc "round($shm_q1 / $shm_f, 2)") x | at most 1.1 x | $(verdict "$shm_q1 / $shm_f <= 1.1") |"
    echo "| quendar / floor -j $floor_jobs, tmpfs, 2,000 x 50 | $(calc "round($shm_q / $shm_fj, 2)") x | | |"
    echo "| tmpfs, 20,000 x 2: quendar / QUENDAR_THREADS=1 / floor / floor -j $floor_jobs | $(fmt_ms "$shm20k_q") / $(fmt_ms "$shm20k_q1") / $(fmt_ms "$shm20k_f") / $(fmt_ms "$shm20k_fj") ms | | |"
    echo "| QUENDAR_THREADS=1 / floor, tmpfs, 20,000 x 2 | $(calc "round($shm20k_q1 / $shm20k_f, 2)") x | at most 1.1 x | $(verdict "$shm20k_q1 / $shm20k_f <= 1.1") |"
    echo "| quendar / floor -j $floor_jobs, tmpfs, 20,000 x 2 | $(calc "round($shm20k_q / $shm20k_fj, 2)") x | | |"
  else
    echo "| read-ahead, tmpfs | not measured: $tmpfs_why | at most 1.1 x | |"
  fi
  if [ $have_one -eq 1 ]; then
    echo "| one area of 50 files: quendar / QUENDAR_THREADS=1 | $(fmt_ms "$o_q") ± $(fmt_ms "$o_qsd") / $(fmt_ms "$o_1") ± $(fmt_ms "$o_1sd") ms, $(calc "round($o_q / $o_1, 2)") x | no slower (by at most the larger σ) | $(verdict "$o_q - $o_1 <= max($o_qsd, $o_1sd)") |"
  else
    echo "| one area, quendar / QUENDAR_THREADS=1 | not measured: see the run's output | no slower | |"
  fi
  if [ $have_m50 -eq 1 ]; then
    echo "| peak memory, 50,000 areas x 5 files ($(df -T "$work/a50000" | awk 'NR==2{print $2}')), automatic / QUENDAR_THREADS=1 | $(calc "round($m50 / 1024, 1)") / $(calc "round($m50_1 / 1024, 1)") MiB | under 16 MiB | $(verdict "max($m50, $m50_1) < 16 * 1024") |"
  else
    echo "| peak memory, 50,000 areas x 5 files | not measured: see the run's output | under 16 MiB | |"
  fi
} >"$out"
echo
cat "$out"
echo
echo "written to $out (hyperfine tables and raw timings beside it)"
