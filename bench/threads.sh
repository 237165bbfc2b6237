#!/usr/bin/env bash
# threads.sh [--quick] [AREAS [FILES]]
# How the read-ahead's thread count pays, to choose its automatic cap from
# measurement: quendar (Release, as bench/run.sh builds it) on a throwaway
# drive of 2,000 areas x 50 files (or AREAS x FILES) with QUENDAR_THREADS =
# 1 2 4 6 8 12 15 and the number of cores, and unset (the automatic count),
# warm in one hyperfine run and cold (the page cache dropped before every run)
# in another where /proc/sys/vm/drop_caches may be written. Prints a table of
# means and writes it to bench/results/threads.md. --quick takes fewer runs.
# The drive is made under $TMPDIR (default /tmp).
set -euo pipefail

quick=0
if [ "${1:-}" = --quick ]; then
  quick=1
  shift
fi
areas=${1:-2000} files=${2:-50}
root=$(cd "$(dirname "$0")/.." && pwd)
results=$root/bench/results
build=$root/build-bench
mkdir -p "$results"
if [ $quick -eq 1 ]; then
  warmup=1 runs=3 cold_runs=2
else
  warmup=2 runs=10 cold_runs=5
fi
unset QUENDAR_THREADS

command -v hyperfine >/dev/null || {
  echo "$0: hyperfine is missing (apt-get install hyperfine)" >&2
  exit 1
}
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j4 >/dev/null)
quendar=$build/quendar

work=$(mktemp -d "${TMPDIR:-/tmp}/quendar-threads.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
"$root/bench/make_drive.sh" "$areas" "$files" "$work/drive"
# One run first, so that the timed runs replace listings as a nightly run does;
# it must have listed every area, or the figures compare nothing.
touch "$work/marker"
QUENDAR_DRIVE=$work/drive setsid -w "$quendar" </dev/null >/dev/null 2>&1 || true
made=$(find "$work/drive/BBS" -mindepth 2 -maxdepth 2 -name DIR -newer "$work/marker" | wc -l)
if [ "$made" -ne "$areas" ]; then
  echo "$0: quendar listed $made of $areas areas" >&2
  exit 1
fi
sync -f "$work"

counts=(1 2 4 6 8 12 15)
cores=$(nproc)
case " ${counts[*]} " in *" $cores "*) ;; *) counts+=("$cores") ;; esac
args=()
for t in "${counts[@]}"; do
  args+=(-n "$t" "QUENDAR_THREADS=$t QUENDAR_DRIVE=$work/drive setsid -w $quendar </dev/null >/dev/null 2>&1")
done
args+=(-n automatic "QUENDAR_DRIVE=$work/drive setsid -w $quendar </dev/null >/dev/null 2>&1")

echo "== warm"
hyperfine --style basic -u millisecond -w "$warmup" -r "$runs" --prepare "sync -f $work" \
  --export-json "$results/threads-warm.json" "${args[@]}"
cold=0
if (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
  cold=1
  echo "== cold"
  hyperfine --style basic -u millisecond -w 0 -r "$cold_runs" \
    --prepare "sync; echo 3 > /proc/sys/vm/drop_caches" \
    --export-json "$results/threads-cold.json" "${args[@]}"
else
  echo "== cold: skipped, /proc/sys/vm/drop_caches cannot be written here"
fi

out=$results/threads.md
/usr/bin/python3 - "$results" "$cold" >"$out" <<'EOF'
import json
import sys

results, cold = sys.argv[1], sys.argv[2] == "1"
warm = json.load(open(results + "/threads-warm.json"))["results"]
cold_runs = json.load(open(results + "/threads-cold.json"))["results"] if cold else []
sequential = warm[0]["mean"]
print("| QUENDAR_THREADS | warm, ms | warm, 1 / this | cold, ms | cold, 1 / this |")
print("|---|---|---|---|---|")
for i, r in enumerate(warm):
    row = "| %s | %.1f ± %.1f | %.2f x |" % (
        r["command"], 1000 * r["mean"], 1000 * r["stddev"], sequential / r["mean"])
    if cold:
        c = cold_runs[i]
        row += " %.1f ± %.1f | %.2f x |" % (
            1000 * c["mean"], 1000 * c["stddev"], cold_runs[0]["mean"] / c["mean"])
    else:
        row += " not measured | |"
    print(row)
EOF
{
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD)," \
    "$areas areas x $files files, $(nproc) cores, $(df -T "$work" | awk 'NR==2{print $2}')" \
    "file system, load average $(cut -d' ' -f1-3 /proc/loadavg); means ± standard deviation of" \
    "$runs warm runs after $warmup warmup runs and $cold_runs cold runs."
} >>"$out"
echo
cat "$out"
echo
echo "written to $out"
