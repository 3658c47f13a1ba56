#!/usr/bin/env bash
# Side by side: a second launch that hands a deep link to a running shell
# (from process start to its exit with code 0) against starting and ending
# /bin/true. The shell is build/bin/instance-shell, run headless (no display:
# the hand-over, the second-instance hook and the deep-link handling run as
# in the shell, the main window is missing); every launch starts from a
# fresh process. Prints the median wall time of each and their ratio.
#
#   bench/instance_handover.sh [RUNS]   (default 21 runs each, alternating)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-21}
shell=build/bin/instance-shell
if [ ! -x "$shell" ]; then
  echo "instance_handover: $shell is not built" >&2
  exit 1
fi

work=$(mktemp -d)
first=
cleanup() {
  if [ -n "$first" ]; then
    kill -TERM "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
       CORVELLE_INSTANCE_SHELL=headless CORVELLE_TRACE_FILE="$work/trace.txt" GDK_BACKEND=x11 DISPLAY= WAYLAND_DISPLAY=

"$shell" >/dev/null 2>&1 &
first=$!
for _ in $(seq 300); do
  grep -qF "$first instance-shell: ready first" "$work/trace.txt" 2>/dev/null && break
  sleep 0.05
done
grep -qF "$first instance-shell: ready first" "$work/trace.txt" || { echo "instance_handover: the shell did not start" >&2; exit 1; }

# Microseconds from bash itself: no clock process is started between the two
# readings.
now() { echo "${EPOCHREALTIME/./}"; }
median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); if (NR % 2) print v[m]; else print (v[m] + v[m + 1]) / 2 }'; }

: >"$work/handover.us"
: >"$work/true.us"
for i in $(seq "$runs"); do
  t0=$(now)
  "$shell" "corvelle://cases/$i" >/dev/null 2>&1 || { echo "instance_handover: a second launch failed" >&2; exit 1; }
  t1=$(now)
  /bin/true
  t2=$(now)
  echo $((t1 - t0)) >>"$work/handover.us"
  echo $((t2 - t1)) >>"$work/true.us"
done
handled=$(grep -c "^$first deep link: " "$work/trace.txt" || true)
if [ "$handled" -ne "$runs" ]; then
  echo "instance_handover: the shell handled $handled of $runs links" >&2
  exit 1
fi

handover=$(median <"$work/handover.us")
true_us=$(median <"$work/true.us")
awk -v h="$handover" -v t="$true_us" -v n="$runs" 'BEGIN {
  printf "instance_handover: %d runs each\n", n
  printf "  second launch handing over a deep link: median %.2f ms\n", h / 1e3
  printf "  /bin/true:                              median %.2f ms\n", t / 1e3
  printf "  ratio: %.1fx\n", h / t
}'
