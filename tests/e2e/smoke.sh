#!/usr/bin/env bash
# Smoke test of the gtk layer end to end: build/bin/gtk-smoke opens its window
# on the fixture's https://app.corvelle.localhost/desktop inside a network
# namespace that trusts a test authority made for this run, under Xvfb with a
# tray host; the page reaches the custom protocol from its https origin; a
# right click on the tray icon opens the menu; a screenshot is kept.
#
#   smoke.sh BUILD_DIR OUT_DIR        (root: it makes a network namespace)
#
# Exit status 0 when every check passed; OUT_DIR keeps smoke.png, the
# program's event lines (events.txt) and the fixture's request log.
set -euo pipefail
# Each step with its time goes to the log, so that a run that hangs shows where.
export PS4='+ $(date +%T.%N | cut -c1-12) '
set -x
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
host=app.corvelle.localhost
name=corvelle-smoke-$$

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../fixtures/make_test_ca.sh" "$work/ca" "$host" corvelle-fixture.localhost >/dev/null
"$here/netns.sh" sweep

export E2E_OUT=$out E2E_WORK=$work E2E_BUILD=$build E2E_HOST=$host
timeout 120 "$here/netns.sh" run "$name" "$work/ca/ca.pem" "$host" -- bash -c '
  set -euo pipefail
  set -x
  source "'"$here"'/lib.sh"
  trap e2e_cleanup EXIT
  # Everything of the program stays in the work folder.
  e2e_private_home "$E2E_WORK"
  e2e_start_xvfb
  e2e_start_tray_host
  e2e_start_fixture "$E2E_WORK/ca" "$E2E_HOST"
  events="$E2E_OUT/events.txt"
  : >"$events"
  "$E2E_BUILD/bin/gtk-smoke" "https://$E2E_HOST/desktop" 60 >"$events" 2>"$E2E_OUT/stderr.txt" &
  E2E_PIDS+=($!)
  e2e_wait_for_line "$events" "completed ok https://$E2E_HOST/desktop" 40
  e2e_wait_for_line "$events" "message https://$E2E_HOST/desktop answer 200 pong" 20
  grep -qF "protocol POST https://$E2E_HOST" "$events"
  window=$(e2e_find_window Corvelle)
  [ -n "$window" ]
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "window $WIDTH x $HEIGHT at $X,$Y" >>"$E2E_OUT/geometry.txt"
  [ "$WIDTH" = 1440 ] && [ "$HEIGHT" = 900 ]
  # The fixture saw the start page as a top-level document request.
  grep -q "\"path\": \"/desktop\".*\"Sec-Fetch-Dest\": \"document\"" "$E2E_WORK/ca/requests.jsonl"
  # Tray: a right click reports press and release and opens the menu.
  sleep 1
  read -r tx ty < <(e2e_tray_icon_center)
  echo "tray icon at $tx,$ty" >>"$E2E_OUT/geometry.txt"
  e2e_screenshot "$E2E_OUT/before-click.png"
  # A left click is reported and opens no menu (left_click_opens_menu off).
  e2e_click "$tx" "$ty" 1
  e2e_wait_for_line "$events" "tray click left up" 10
  e2e_click "$tx" "$ty" 3
  e2e_wait_for_line "$events" "tray click right up" 10
  sleep 1
  e2e_screenshot "$E2E_OUT/smoke.png"
  cp "$E2E_WORK/ca/requests.jsonl" "$E2E_OUT/requests.jsonl"
  # Choose "Quit Corvelle" with the keyboard in the open menu.
  xdotool key --delay 100 Down Down Return
  e2e_wait_for_line "$events" "menu quit" 10
'
echo "smoke: ok ($out/smoke.png)"
