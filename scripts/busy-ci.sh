#!/usr/bin/env bash
# Runs CI (.ci/run with CI=true, as CI runs it) in a fresh clone of a commit,
# on two cores of its own that other processes keep busy meanwhile at the
# same, normal priority, and tells how it ended and how long it took. The
# tests must pass on a machine that does not keep pace with them: CI may run
# on two cores that are both busy.
#
#   scripts/busy-ci.sh [-c CORES] [-b LOOPS] [-d DIR] [-k] [COMMIT]
#
#   COMMIT  what to clone: a commit of this checkout's repository (HEAD)
#   -c      the cores CI runs on, as taskset takes them (the last two)
#   -b      busy loops on each of those cores (1)
#   -d      the folder of the clone (DIR/repo), of the copy of the peers
#           beside it (DIR/shared, without write bits, as CI has them) and
#           of the log (DIR/ci.log); a new folder under /tmp by default
#   -k      keep the folder after a run that passed (one that failed is kept)
#
# The fresh clone sets itself up as CI does (scripts/setup.sh: its own .venv).
# The last line says "busy-ci: COMMIT passed|failed (exit N) in M min S s on
# cores C, each kept busy by N loop(s)", after what failed and the closing
# lines of ctest and pytest; the exit code is CI's.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cores="" loops=1 dir="" keep=0
while getopts "c:b:d:k" option; do
  case $option in
    c) cores=$OPTARG ;;
    b) loops=$OPTARG ;;
    d) dir=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '8,17p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
commit=$(git -C "$here" rev-parse --verify "${1:-HEAD}^{commit}")
if [ -z "$cores" ]; then
  last=$(($(nproc --all) - 1))
  cores="$((last - 1)),$last"
fi
shared=${TARN_SHARED:-$here/../shared}
[ -d "$shared" ] || { echo "busy-ci: no peers at $shared (set TARN_SHARED)" >&2; exit 2; }
if [ -z "$dir" ]; then
  dir=$(mktemp -d /tmp/busy-ci.XXXXXX)
else
  mkdir -p "$dir"
fi
dir=$(cd "$dir" && pwd)
log=$dir/ci.log

# The loops and CI end with this script, by their process ids.
busy=()
ci=""
finish() {
  [ -z "$ci" ] || kill -TERM -- "-$ci" 2>/dev/null || true
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap finish EXIT
trap 'exit 130' INT TERM

echo "busy-ci: cloning $commit into $dir/repo"
git clone -q --no-checkout "$here" "$dir/repo"
git -C "$dir/repo" cat-file -e "$commit^{commit}" 2>/dev/null || git -C "$dir/repo" fetch -q origin "$commit"
git -C "$dir/repo" -c advice.detachedHead=false checkout -q "$commit"
rm -rf "$dir/shared"
cp -a "$shared" "$dir/shared"
chmod -R a-w "$dir/shared"

for core in ${cores//,/ }; do
  for _ in $(seq "$loops"); do
    taskset -c "$core" sh -c 'while :; do :; done' &
    busy+=($!)
  done
done
echo "busy-ci: .ci/run on cores $cores beside ${#busy[@]} busy loops; load before: $(cut -d' ' -f1-3 /proc/loadavg); log: $log"

began=$(date +%s)
set +e
# A session of its own, so that an interruption ends all of CI's processes.
(cd "$dir/repo" && exec setsid env CI=true taskset -c "$cores" bash .ci/run) </dev/null >"$log" 2>&1 &
ci=$!
wait "$ci"
status=$?
ci=""
set -e
took=$(($(date +%s) - began))

if [ "$status" -ne 0 ]; then
  echo "busy-ci: what failed:"
  grep -E '^(FAILED|ERROR) |The following tests FAILED|^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)|^make: \*\*\*' "$log" | head -40 || true
fi
grep -E '^=+ .*(passed|failed).* in [0-9.]+s|% tests passed' "$log" || true
echo "busy-ci: load after: $(cut -d' ' -f1-3 /proc/loadavg)"
verdict=$([ "$status" -eq 0 ] && echo passed || echo failed)
echo "busy-ci: ${commit:0:12} $verdict (exit $status) in $((took / 60)) min $((took % 60)) s on cores $cores, each kept busy by $loops loop(s)"
if [ "$status" -eq 0 ] && [ "$keep" -eq 0 ]; then
  chmod -R u+w "$dir"
  rm -rf "$dir"
else
  echo "busy-ci: kept $dir"
fi
exit "$status"
