#!/usr/bin/env bash
# Side by side: start-up of the shell (build/bin/corvelle) against a bare
# WebKitGTK program (build/bin/bench_bare_webkit: same window size, same
# profile settings), each timed from process start to the first finished load
# of the fixture's start page https://APP_HOST/desktop. Both are measured the
# same way from outside: the fixture runs with --report-loads, so the page
# asks for /__loaded once its load event has fired, and the fixture logs the
# time of that request. Every run starts with a fresh profile (its own data
# and cache folders) and fresh user folders (HOME and the XDG folders, the
# same for both programs). The shell's time includes its reachability probe.
#
# Prints the median times, their ratio, and the median peak resident memory
# (VmHWM) of each program's UI process, read from /proc one second after the
# page has loaded (the web engine's own processes are not counted). Read at
# the moment of the load report, the peak raced the first frame: a program
# that had drawn it (10 to 15 MiB of shared memory for the window's and the
# page's buffers) counted them, one that had not yet drew them moments later;
# a second later both programs have drawn.
#
#   bench/startup_vs_webkit.sh [RUNS]     (default 7 each, alternating; root:
#                                          it makes a network namespace)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-7}
build=$root/build
if [ "$(id -u)" -ne 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "startup_vs_webkit: skipped (needs root and ip netns for the test namespace)"
  exit 0
fi
for program in corvelle bench_bare_webkit; do
  [ -x "$build/bin/$program" ] || { echo "startup_vs_webkit: $build/bin/$program is not built" >&2; exit 1; }
done
host=$(sed -n 's/.*APP_HOST = "\(.*\)";/\1/p' "$build/generated/config/build_settings.h")
[ -n "$host" ] || { echo "startup_vs_webkit: no APP_HOST in the build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tests/fixtures/make_test_ca.sh "$work/ca" "$host" >/dev/null
tests/e2e/netns.sh sweep

export B_WORK=$work B_BUILD=$build B_HOST=$host B_RUNS=$runs B_ROOT=$root
timeout 600 tests/e2e/netns.sh run "corvelle-bench-$$" "$work/ca/ca.pem" "$host" -- bash -c '
  set -euo pipefail
  source "$B_ROOT/tests/e2e/lib.sh"
  trap e2e_cleanup EXIT
  export NO_AT_BRIDGE=1
  e2e_start_xvfb
  e2e_start_fixture "$B_WORK/ca" "$B_HOST" 443 --report-loads
  log="$B_WORK/ca/requests.jsonl"
  marker="/__loaded?page=%2Fdesktop&frame=top"
  loaded() { local n; n=$(grep -cF "\"path\": \"$marker" "$log" 2>/dev/null || true); echo "${n:-0}"; }

  # measure KIND RUN: prints "MILLISECONDS VMHWM_KB"
  measure() {
    local kind=$1 run=$2 home="$B_WORK/$1-$2" before pid t0 t1 hwm i
    mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime"
    chmod 700 "$home/runtime"
    before=$(loaded)
    t0=$EPOCHREALTIME
    # Both run in the same fresh user folders: the caches there (the GL
    # shader cache, the GTK and GLib caches) start empty for each program alike.
    if [ "$kind" = shell ]; then
      HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
        XDG_RUNTIME_DIR=$home/runtime "$B_BUILD/bin/corvelle" >"$home/output.txt" 2>&1 &
    else
      HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
        XDG_RUNTIME_DIR=$home/runtime \
        "$B_BUILD/bin/bench_bare_webkit" "https://$B_HOST/desktop" "$home/data/bare" "$home/cache/bare" \
        >"$home/output.txt" 2>&1 &
    fi
    pid=$!
    for i in $(seq 1000); do
      [ "$(loaded)" -gt "$before" ] && break
      sleep 0.02
    done
    if [ "$(loaded)" -le "$before" ]; then
      echo "startup_vs_webkit: $kind run $run did not load the page; its output:" >&2
      cat "$home/output.txt" >&2
      tail -3 "$log" >&2
      exit 1
    fi
    echo "$kind run $run done" >&2
    t1=$(python3 "$B_ROOT/tests/e2e/request_log.py" times "$log" "$marker" | tail -1)
    sleep 1
    hwm=$(awk "/^VmHWM:/ { print \$2 }" "/proc/$pid/status")
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sleep 0.5
    python3 -c "import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000, 1), sys.argv[3])" "$t0" "$t1" "$hwm"
  }

  : >"$B_WORK/shell.txt"; : >"$B_WORK/bare.txt"
  # One warm-up run of each (page cache of the binaries and libraries).
  measure bare 0 >/dev/null
  measure shell 0 >/dev/null
  for run in $(seq "$B_RUNS"); do
    measure bare "$run" >>"$B_WORK/bare.txt"
    measure shell "$run" >>"$B_WORK/shell.txt"
  done
  median() { sort -n | awk "{ v[NR] = \$1 } END { m = int((NR + 1) / 2); if (NR % 2) print v[m]; else print (v[m] + v[m + 1]) / 2 }"; }
  shell_ms=$(cut -d" " -f1 "$B_WORK/shell.txt" | median)
  bare_ms=$(cut -d" " -f1 "$B_WORK/bare.txt" | median)
  shell_kb=$(cut -d" " -f2 "$B_WORK/shell.txt" | median)
  bare_kb=$(cut -d" " -f2 "$B_WORK/bare.txt" | median)
  echo "start-up to the first finished load of /desktop, median of $B_RUNS runs each (fresh profile each run)"
  echo "  shell (build/bin/corvelle):         $shell_ms ms   UI process VmHWM $((shell_kb / 1024)) MiB"
  echo "  bare WebKitGTK (bench_bare_webkit): $bare_ms ms   UI process VmHWM $((bare_kb / 1024)) MiB"
  awk -v s="$shell_ms" -v b="$bare_ms" -v sk="$shell_kb" -v bk="$bare_kb" \
    "BEGIN { printf \"  ratio shell / bare: time %.2f, VmHWM %.2f\\n\", s / b, sk / bk }"
  echo "  runs (ms, KiB): shell [$(tr "\n" " " <"$B_WORK/shell.txt")]"
  echo "                  bare  [$(tr "\n" " " <"$B_WORK/bare.txt")]"
'
