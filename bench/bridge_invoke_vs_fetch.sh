#!/usr/bin/env bash
# Side by side in the real engine (WebKit under Xvfb): page-bridge invoke round
# trips per second from a page of the shell's local host, against plain fetch
# calls to the same custom protocol that the shell answers with a constant.
# Prints each round, the medians and the ratio invoke/fetch.
#
#   bench/bridge_invoke_vs_fetch.sh [SECONDS_PER_ROUND] [ROUNDS]   (default 3 s, 5 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3}
rounds=${2:-5}
tool=build/bin/bridge-roundtrip
if [ ! -x "$tool" ]; then
  echo "bridge_invoke_vs_fetch: $tool is not built" >&2
  exit 1
fi
if ! command -v Xvfb >/dev/null; then
  echo "bridge_invoke_vs_fetch: Xvfb is not installed; skipped" >&2
  exit 0
fi
source tests/e2e/lib.sh
work=$(mktemp -d)
trap 'e2e_cleanup; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
       XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
e2e_start_xvfb
echo '<!doctype html><title>bench</title><p>bench</p>' >"$work/index.html"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
E2E_PIDS+=($!)
for i in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
timeout $((rounds * seconds * 2 + 60)) "$tool" "$port" "$seconds" "$rounds" >"$work/out.txt" 2>"$work/err.txt" || {
  echo "bridge_invoke_vs_fetch: the tool failed" >&2
  cat "$work/err.txt" >&2
  exit 1
}
cat "$work/out.txt"
python3 - "$work/out.txt" <<'PY'
import statistics, sys
rates = {"invoke": [], "fetch": []}
for line in open(sys.argv[1]):
    name, value = line.split()
    rates[name].append(float(value.rstrip("/s")))
invoke = statistics.median(rates["invoke"])
fetch = statistics.median(rates["fetch"])
print(f"median invoke {invoke:.0f}/s, median fetch {fetch:.0f}/s, invoke/fetch = {invoke / fetch:.2f}")
PY
