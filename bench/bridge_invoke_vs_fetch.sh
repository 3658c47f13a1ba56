#!/usr/bin/env bash
# Side by side in the real engine (WebKit under Xvfb): page-bridge invoke round
# trips per second from the application host's start page
# (https://APP_HOST/desktop, served by the hosted-application fixture in a
# network namespace where the host resolves to loopback), against plain fetch
# calls to the same custom protocol that the shell answers with a constant,
# and invoke calls that the tool answers with that constant (the page side of
# the bridge alone). The kinds take turns in short blocks within each round
# (tools/bridge_roundtrip.cpp), so each round's ratios compare the kinds
# under the same load. Prints each round, the median rates and the median of
# the rounds' ratios to fetch.
#
#   bench/bridge_invoke_vs_fetch.sh [SECONDS_PER_ROUND] [ROUNDS]
#       (default 3 s, 5 rounds; root: it makes a network namespace)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-3}
rounds=${2:-5}
tool=$root/build/bin/bridge-roundtrip
if [ ! -x "$tool" ]; then
  echo "bridge_invoke_vs_fetch: $tool is not built" >&2
  exit 1
fi
if ! command -v Xvfb >/dev/null; then
  echo "bridge_invoke_vs_fetch: Xvfb is not installed; skipped" >&2
  exit 0
fi
if [ "$(id -u)" -ne 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "bridge_invoke_vs_fetch: skipped (needs root and ip netns for the test namespace)"
  exit 0
fi
host=$(sed -n 's/.*APP_HOST = "\(.*\)";/\1/p' "$root/build/generated/config/build_settings.h")
[ -n "$host" ] || { echo "bridge_invoke_vs_fetch: no APP_HOST in the build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tests/fixtures/make_test_ca.sh "$work/ca" "$host" >/dev/null
tests/e2e/netns.sh sweep
export B_WORK=$work B_HOST=$host B_ROOT=$root B_TOOL=$tool B_SECONDS=$seconds B_ROUNDS=$rounds
timeout $((rounds * seconds * 2 + 120)) tests/e2e/netns.sh run "corvelle-bench-$$" "$work/ca/ca.pem" "$host" -- bash -c '
  set -euo pipefail
  source "$B_ROOT/tests/e2e/lib.sh"
  trap e2e_cleanup EXIT
  export HOME="$B_WORK/home" XDG_CACHE_HOME="$B_WORK/cache" XDG_DATA_HOME="$B_WORK/data" \
         XDG_CONFIG_HOME="$B_WORK/config" XDG_RUNTIME_DIR="$B_WORK/runtime" NO_AT_BRIDGE=1
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  e2e_start_xvfb
  e2e_start_fixture "$B_WORK/ca" "$B_HOST" 443
  "$B_TOOL" "https://$B_HOST/desktop" "$B_SECONDS" "$B_ROUNDS" >"$B_WORK/out.txt" 2>"$B_WORK/err.txt" || {
    echo "bridge_invoke_vs_fetch: the tool failed" >&2
    cat "$B_WORK/err.txt" >&2
    exit 1
  }
'
cat "$work/out.txt"
python3 - "$work/out.txt" <<'PY'
import statistics, sys
rounds = []  # one {kind: rate} per round; a round ends with its fetch line
current = {}
for line in open(sys.argv[1]):
    name, value = line.split()
    current[name] = float(value.rstrip("/s"))
    if name == "fetch":
        rounds.append(current)
        current = {}
def median_rate(kind):
    return statistics.median(r[kind] for r in rounds)
def median_ratio(kind):
    return statistics.median(r[kind] / r["fetch"] for r in rounds)
print(f"median over {len(rounds)} rounds: invoke {median_rate('invoke'):.0f}/s, "
      f"invoke_constant {median_rate('invoke_constant'):.0f}/s, fetch {median_rate('fetch'):.0f}/s")
print(f"median of the rounds' ratios: invoke/fetch = {median_ratio('invoke'):.2f}, "
      f"invoke_constant/fetch = {median_ratio('invoke_constant'):.2f}")
PY
