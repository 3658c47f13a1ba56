#!/usr/bin/env bash
# Side by side: verifying a 64 MiB file with build/bin/verify-signature and
# with `minisign -V`, on a key pair and a signature made by the real minisign.
# Prints the median wall time of each and their ratio.
#
#   bench/minisign_vs_tool.sh [RUNS]   (default 9 runs each, alternating)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
ours=build/bin/verify-signature
if [ ! -x "$ours" ]; then
  echo "minisign_vs_tool: $ours is not built" >&2
  exit 1
fi
if ! command -v minisign >/dev/null; then
  echo "minisign_vs_tool: minisign is not installed; skipped" >&2
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/data"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" </dev/null >/dev/null
minisign -S -s "$work/key.sec" -m "$work/data" -x "$work/data.minisig" </dev/null >/dev/null
# A second key: verify-signature stops at its key id before hashing, which
# leaves the cost of opening and mapping the file.
minisign -G -W -p "$work/other.pub" -s "$work/other.sec" </dev/null >/dev/null
rm -f "$work/key.sec" "$work/other.sec"
sig=$(base64 -w0 "$work/data.minisig")
pub=$(base64 -w0 "$work/key.pub")
other=$(base64 -w0 "$work/other.pub")

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); if (NR % 2) print v[m]; else print (v[m] + v[m + 1]) / 2 }'; }

: >"$work/ours.ns"
: >"$work/tool.ns"
: >"$work/read.ns"
for _ in $(seq "$runs"); do
  t0=$(now)
  out=$("$ours" "$work/data" "$sig" "$pub")
  t1=$(now)
  [ "$out" = ok ] || { echo "verify-signature failed: $out" >&2; exit 1; }
  echo $((t1 - t0)) >>"$work/ours.ns"

  t0=$(now)
  minisign -V -q -p "$work/key.pub" -m "$work/data" -x "$work/data.minisig" </dev/null
  t1=$(now)
  echo $((t1 - t0)) >>"$work/tool.ns"

  t0=$(now)
  "$ours" "$work/data" "$sig" "$other" >/dev/null || true
  t1=$(now)
  echo $((t1 - t0)) >>"$work/read.ns"
done

ours_ms=$(median <"$work/ours.ns" | awk '{ printf "%.1f", $1 / 1e6 }')
tool_ms=$(median <"$work/tool.ns" | awk '{ printf "%.1f", $1 / 1e6 }')
read_ms=$(median <"$work/read.ns" | awk '{ printf "%.1f", $1 / 1e6 }')
ratio=$(awk -v a="$ours_ms" -v b="$tool_ms" 'BEGIN { printf "%.2f", a / b }')
printf 'minisign verify, 64 MiB, hashed, median of %d runs:\n' "$runs"
printf '  verify-signature  %8s ms\n' "$ours_ms"
printf '  minisign -V       %8s ms\n' "$tool_ms"
printf '  ratio (ours / minisign)  %s\n' "$ratio"
printf '  of which verify-signature mapping the file, start-up included: %s ms\n' "$read_ms"
