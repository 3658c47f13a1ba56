#!/usr/bin/env bash
# win32_exe.sh [BUILD_DIR]: corvelle.exe of the Windows cross build under wine
# (BUILD_DIR defaults to build-win), on an Xvfb of its own, in a fresh wine
# prefix inside BUILD_DIR:
#   0. the program is the windowed one users get (the Windows GUI subsystem in
#      its PE header), so what follows runs on that build;
#   1. the first start finds no web view runtime and shows the "Error" task
#      dialog (one OK button);
#   2. a second start with a deep link hands over to the first (which holds
#      the named mutex and the message window) and ends with code 0 while the
#      first still shows its dialog; it shows no dialog of its own;
#   3. Return on the dialog closes it, and the first start ends with code 101,
#      its fatal report on its (redirected) standard error.
# Prints "win32_exe: PASS" and exits 0 when all of that held; the dialog's
# screenshot is BUILD_DIR/win32_exe-dialog.png.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build-win}" && pwd)
EXE="$BUILD/bin/corvelle.exe"
[ -f "$EXE" ] || { echo "win32_exe: $EXE is missing (./dev build-win)" >&2; exit 1; }

# shellcheck source=lib.sh
source "$HERE/lib.sh"

# 0. A windowed program: no console is opened beside it.
python3 "$HERE/pe_subsystem.py" gui "$EXE" || { echo "win32_exe: FAIL: corvelle.exe is not a windowed program" >&2; exit 1; }

export WINEPREFIX="$BUILD/wine-e2e"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

WORK=$(mktemp -d)
FIRST_PID=""
SECOND_PID=""
finish() {
  local status=$?
  [ -n "$SECOND_PID" ] && kill "$SECOND_PID" 2>/dev/null || true
  [ -n "$FIRST_PID" ] && kill "$FIRST_PID" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  e2e_cleanup
  rm -rf "$WORK"
  exit "$status"
}
trap finish EXIT

fail() {
  echo "win32_exe: FAIL: $*" >&2
  e2e_screenshot "$BUILD/win32_exe-failure.png" 2>/dev/null || true
  exit 1
}

# Waits up to $2 seconds for process $1 (a child of this shell) to end and
# puts its exit code into EXIT_CODE; fails when it is still running then.
EXIT_CODE=""
wait_exit() {
  local pid=$1 limit=$2 waited=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.2
    waited=$((waited + 1))
    [ "$waited" -lt $((limit * 5)) ] || return 1
  done
  EXIT_CODE=0
  wait "$pid" || EXIT_CODE=$?
}

# The X windows titled "Error" that are shown.
error_windows() { xdotool search --onlyvisible --name '^Error$' 2>/dev/null || true; }

e2e_start_xvfb

# A fresh prefix: the current user's registry holds nothing of an earlier run.
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineboot -u >/dev/null 2>&1 || true
wineserver -w || true

# 1. The first start and its dialog.
(cd "$WORK" && exec wine "$EXE") >"$WORK/first.log" 2>&1 &
FIRST_PID=$!
dialog=""
for _ in $(seq 1 300); do
  dialog=$(error_windows | head -1)
  [ -n "$dialog" ] && break
  kill -0 "$FIRST_PID" 2>/dev/null || fail "the first start ended before it showed the dialog: $(cat "$WORK/first.log")"
  sleep 0.2
done
[ -n "$dialog" ] || fail "no \"Error\" dialog within 60 s"
echo "win32_exe: the first start shows the \"Error\" dialog (window $dialog)"
sleep 1
e2e_screenshot "$BUILD/win32_exe-dialog.png" 2>/dev/null || true

# 2. The second start hands over and ends with 0, without a dialog of its own,
# while the first start's dialog is still open (its event loop goes on
# answering the copy-data message meanwhile).
(cd "$WORK" && exec wine "$EXE" "corvelle://open/projects") >"$WORK/second.log" 2>&1 &
SECOND_PID=$!
wait_exit "$SECOND_PID" 60 || fail "the second start still runs 60 s later, with the first start's dialog open"
second_code=$EXIT_CODE
SECOND_PID=""
[ "$second_code" -eq 0 ] || fail "the second start ended with $second_code, expected 0: $(cat "$WORK/second.log")"
count=$(error_windows | wc -l)
[ "$count" -eq 1 ] || fail "$count \"Error\" dialogs after the second start (expected the first's only)"
echo "win32_exe: the second start handed over and ended with 0 while the dialog is shown"

# 3. Return chooses the dialog's OK button; the first start ends with 101.
xdotool windowfocus --sync "$dialog" 2>/dev/null || xdotool windowfocus "$dialog"
sleep 0.3
xdotool key --clearmodifiers Return
wait_exit "$FIRST_PID" 60 || fail "the first start still runs 60 s after Return on the dialog"
first_code=$EXIT_CODE
FIRST_PID=""
echo "win32_exe: first start exit code $first_code"
[ "$first_code" -eq 101 ] || fail "the first start ended with $first_code, expected 101: $(cat "$WORK/first.log")"
# A windowed program has no console, but standard error redirected by whoever
# started it still gets the fatal report.
grep -q "Failed to setup app: error encountered during setup hook: " "$WORK/first.log" ||
  fail "the fatal report is not on the first start's redirected standard error: $(cat "$WORK/first.log")"
[ -z "$(error_windows)" ] || fail "an \"Error\" dialog is still shown"
echo "win32_exe: PASS"
