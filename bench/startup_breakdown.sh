#!/usr/bin/env bash
# Where the start-up of the shell (build/bin/corvelle) and of the bare
# WebKitGTK program (build/bin/bench_bare_webkit) goes, in the set-up of
# bench/startup_vs_webkit.sh (fixture in a network namespace, fresh profile
# and user folders each run, alternating runs). For the UI process of each:
#
#   - wall time to the first finished load and the process's CPU time (user +
#     system, all its threads) by then, which a loaded machine disturbs far
#     less than the wall time;
#   - one second after the load: the objects mapped, the resident memory
#     (VmHWM, and Rss / Pss from smaps_rollup) and the resident memory by
#     mapped file (the ten largest, then the program's own objects);
#   - with PERF=1, one more run each under `perf record` (cpu-clock samples,
#     UI process only): CPU time by library and the dynamic loader's share.
#
#   bench/startup_breakdown.sh [RUNS] [BUILD_DIR]   (default 7, build; root)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-7}
build=$(realpath "${2:-$root/build}")
if [ "$(id -u)" -ne 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "startup_breakdown: skipped (needs root and ip netns for the test namespace)"
  exit 0
fi
for program in corvelle bench_bare_webkit; do
  [ -x "$build/bin/$program" ] || { echo "startup_breakdown: $build/bin/$program is not built" >&2; exit 1; }
done
host=$(sed -n 's/.*APP_HOST = "\(.*\)";/\1/p' "$build/generated/config/build_settings.h")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tests/fixtures/make_test_ca.sh "$work/ca" "$host" >/dev/null
tests/e2e/netns.sh sweep

export B_WORK=$work B_BUILD=$build B_HOST=$host B_RUNS=$runs B_ROOT=$root B_PERF=${PERF:-0}
timeout 1200 tests/e2e/netns.sh run "corvelle-breakdown-$$" "$work/ca/ca.pem" "$host" -- bash -c '
  set -euo pipefail
  source "$B_ROOT/tests/e2e/lib.sh"
  trap e2e_cleanup EXIT
  export NO_AT_BRIDGE=1
  e2e_start_xvfb
  e2e_start_fixture "$B_WORK/ca" "$B_HOST" 443 --report-loads
  log="$B_WORK/ca/requests.jsonl"
  marker="/__loaded?page=%2Fdesktop&frame=top"
  loaded() { local n; n=$(grep -cF "\"path\": \"$marker" "$log" 2>/dev/null || true); echo "${n:-0}"; }
  ticks=$(getconf CLK_TCK)

  # measure KIND RUN [perf]: appends "WALL_MS CPU_MS" to KIND.txt and keeps
  # the smaps of the run in KIND-RUN.smaps
  measure() {
    local kind=$1 run=$2 with_perf=${3:-} home="$B_WORK/$1-$2" before job pid t0 t1 cpu i
    mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime"
    chmod 700 "$home/runtime"
    local command
    if [ "$kind" = shell ]; then
      command=("$B_BUILD/bin/corvelle")
    else
      command=("$B_BUILD/bin/bench_bare_webkit" "https://$B_HOST/desktop" "$home/data/bare" "$home/cache/bare")
    fi
    if [ -n "$with_perf" ]; then
      command=(perf record -q -e cpu-clock -F 2000 -o "$B_WORK/$kind.perf" -- "${command[@]}")
    fi
    before=$(loaded)
    t0=$EPOCHREALTIME
    HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
      XDG_RUNTIME_DIR=$home/runtime "${command[@]}" >"$home/output.txt" 2>&1 &
    job=$!
    pid=$job
    for i in $(seq 3000); do
      [ "$(loaded)" -gt "$before" ] && break
      sleep 0.02
    done
    [ -n "$with_perf" ] && pid=$(pgrep -P "$job" | head -1)
    cpu=$(awk -v t="$ticks" "{ print (\$14 + \$15) * 1000 / t }" "/proc/$pid/stat")
    if [ "$(loaded)" -le "$before" ]; then
      echo "startup_breakdown: $kind run $run did not load the page" >&2
      cat "$home/output.txt" >&2
      exit 1
    fi
    t1=$(python3 "$B_ROOT/tests/e2e/request_log.py" times "$log" "$marker" | tail -1)
    sleep 1
    cp "/proc/$pid/smaps" "$B_WORK/$kind-$run.smaps"
    cp "/proc/$pid/smaps_rollup" "$B_WORK/$kind-$run.rollup"
    grep VmHWM "/proc/$pid/status" >>"$B_WORK/$kind-$run.rollup"
    echo "$pid" >"$B_WORK/$kind.pid"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$job" 2>/dev/null || true
    sleep 0.5
    [ -z "$with_perf" ] && python3 -c "import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000, 1), sys.argv[3])" "$t0" "$t1" "$cpu" >>"$B_WORK/$kind.txt"
    echo "$kind run $run done" >&2
  }
  : >"$B_WORK/shell.txt"; : >"$B_WORK/bare.txt"
  measure bare 0; : >"$B_WORK/bare.txt"
  measure shell 0; : >"$B_WORK/shell.txt"
  for run in $(seq "$B_RUNS"); do
    measure bare "$run"
    measure shell "$run"
  done
  if [ "$B_PERF" = 1 ]; then
    measure bare perf yes
    measure shell perf yes
  fi
'
python3 "$root/bench/startup_breakdown.py" "$work" "$runs"
