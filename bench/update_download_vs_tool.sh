#!/usr/bin/env bash
# Side by side: the updater's download-and-verify of a 64 MiB installer from
# the local HTTPS update server (build/bin/update-download, which runs the
# updater's download step: the whole body in memory, hashed on a thread of its
# own while it arrives, then the minisign verification), against `curl`
# fetching the same file to disk followed by
# `minisign -V` verifying it. Prints the median wall time of each, their
# ratio, and the peak memory of the updater's process.
#
#   bench/update_download_vs_tool.sh [RUNS]   (default 7 runs each, alternating)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
ours=build/bin/update-download
if [ ! -x "$ours" ]; then
  echo "update_download_vs_tool: $ours is not built" >&2
  exit 1
fi
for tool in minisign curl python3 openssl; do
  if ! command -v "$tool" >/dev/null; then
    echo "update_download_vs_tool: $tool is not installed; skipped" >&2
    exit 0
  fi
done

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fixture=tests/fixtures/update_server.py
python3 "$fixture" make-ca "$work/ca"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/setup.exe"
printf 'MZ' | dd of="$work/setup.exe" bs=1 conv=notrunc status=none
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" </dev/null >/dev/null
minisign -S -s "$work/key.sec" -m "$work/setup.exe" -x "$work/setup.exe.minisig" </dev/null >/dev/null
rm -f "$work/key.sec"
sig=$(base64 -w0 "$work/setup.exe.minisig")
pub=$(base64 -w0 "$work/key.pub")
printf '{"/setup.exe": {"body_file": "%s"}}' "$work/setup.exe" >"$work/routes.json"

python3 "$fixture" serve --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --routes "$work/routes.json" --log "$work/log.jsonl" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
port=$(awk '{ print $2 }' "$work/port")
url="https://127.0.0.1:$port/setup.exe"

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); if (NR % 2) print v[m]; else print (v[m] + v[m + 1]) / 2 }'; }

: >"$work/ours.ns"
: >"$work/tool.ns"
: >"$work/peak.kib"
for _ in $(seq "$runs"); do
  t0=$(now)
  out=$(SSL_CERT_FILE="$work/ca/ca.pem" "$ours" "$url" "$sig" "$pub")
  t1=$(now)
  case "$out" in
    ok*) ;;
    *) echo "update-download failed: $out" >&2; exit 1 ;;
  esac
  echo $((t1 - t0)) >>"$work/ours.ns"
  echo "$out" | sed -n 's/.*peak memory \([0-9]*\) KiB/\1/p' >>"$work/peak.kib"

  rm -f "$work/fetched.exe"
  t0=$(now)
  curl -sS --fail --cacert "$work/ca/ca.pem" -o "$work/fetched.exe" "$url"
  minisign -V -q -p "$work/key.pub" -m "$work/fetched.exe" -x "$work/setup.exe.minisig" </dev/null
  t1=$(now)
  echo $((t1 - t0)) >>"$work/tool.ns"
done

ours_ms=$(median <"$work/ours.ns" | awk '{ printf "%.1f", $1 / 1e6 }')
tool_ms=$(median <"$work/tool.ns" | awk '{ printf "%.1f", $1 / 1e6 }')
peak_mib=$(sort -n "$work/peak.kib" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }')
ratio=$(awk -v a="$ours_ms" -v b="$tool_ms" 'BEGIN { printf "%.2f", a / b }')
printf 'download and verify, 64 MiB over HTTPS from 127.0.0.1, median of %d runs:\n' "$runs"
printf '  update-download             %8s ms\n' "$ours_ms"
printf '  curl + minisign -V          %8s ms\n' "$tool_ms"
printf '  ratio (ours / curl+minisign)  %s\n' "$ratio"
printf '  peak memory of update-download: %s MiB (the installer is held in memory)\n' "$peak_mib"
