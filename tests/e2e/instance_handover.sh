#!/usr/bin/env bash
# End to end: the single-instance hand-over and deep links with the real web
# engine. build/bin/instance-shell (the shell's start-up with the
# single-instance, launch-at-login and deep-link services, setup_app and the
# shell's hooks) runs under Xvfb with a tray host, inside a network namespace
# in which the build's application host (whatever its name) is the HTTPS
# fixture on loopback.
#
#   instance_handover.sh BUILD_DIR OUT_DIR      (root: it makes a network namespace)
#
# Checks:
#   1. the first launch loads the start page;
#   2. hidden by a close request, the window comes back when a second launch
#      hands over "corvelle://cases/42", which ends with exit code 0 and makes
#      the shell load https://APP_HOST/cases/42;
#   3. hidden again, a second launch without arguments brings it back and
#      loads nothing;
#   4. after the shell quit (exit code 0), a start with a link on its command
#      line loads the mapped page exactly once.
# OUT_DIR keeps the screenshots, the trace lines, the program's output and
# the fixture's request log.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
host=$(sed -n 's/.*APP_HOST = "\(.*\)";/\1/p' "$build/generated/config/build_settings.h")
[ -n "$host" ] || { echo "no APP_HOST in $build/generated/config/build_settings.h" >&2; exit 1; }
name=corvelle-instance-$$

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../fixtures/make_test_ca.sh" "$work/ca" "$host" >/dev/null
"$here/netns.sh" sweep

export E2E_OUT=$out E2E_WORK=$work E2E_BUILD=$build E2E_HOST=$host E2E_HERE=$here
timeout 240 "$here/netns.sh" run "$name" "$work/ca/ca.pem" "$host" -- bash -c '
  set -euo pipefail
  source "$E2E_HERE/lib.sh"
  trap "cp \"\$E2E_WORK/ca/requests.jsonl\" \"\$E2E_OUT/requests.jsonl\" 2>/dev/null || true; e2e_cleanup" EXIT
  e2e_private_home "$E2E_WORK"
  export CORVELLE_TRACE_FILE="$E2E_OUT/trace.txt"
  : >"$CORVELLE_TRACE_FILE"
  shell="$E2E_BUILD/bin/instance-shell"
  log="$E2E_WORK/ca/requests.jsonl"
  e2e_start_xvfb
  e2e_start_tray_host
  e2e_start_fixture "$E2E_WORK/ca" "$E2E_HOST"

  # Document requests of the fixture for PATH (with its query).
  documents() {
    grep -F "\"path\": \"$1\"" "$log" 2>/dev/null | grep -c "\"Sec-Fetch-Dest\": \"document\"" || true
  }
  wait_for_document() {
    local i
    for i in $(seq 300); do
      [ "$(documents "$1")" -ge 1 ] && return 0
      sleep 0.1
    done
    echo "no document request for $1" >&2
    return 1
  }
  visible() { xdotool search --onlyvisible --name "^Corvelle\$" 2>/dev/null | head -1; }
  wait_until_hidden() {
    local i
    for i in $(seq 100); do
      [ -z "$(visible)" ] && return 0
      sleep 0.1
    done
    echo "the window did not hide" >&2
    return 1
  }
  wait_until_visible() {
    local i
    for i in $(seq 100); do
      [ -n "$(visible)" ] && return 0
      sleep 0.1
    done
    echo "the window did not come back" >&2
    return 1
  }
  # A second launch: exit code 0 within the time limit.
  second_launch() {
    local rc=0
    timeout 30 "$shell" "$@" >>"$E2E_OUT/second.txt" 2>&1 || rc=$?
    echo "second launch $* -> $rc" >>"$E2E_OUT/steps.txt"
    [ "$rc" -eq 0 ]
  }

  # 1. The first launch.
  "$shell" >"$E2E_OUT/first.txt" 2>&1 &
  first=$!
  E2E_PIDS+=($first)
  e2e_wait_for_line "$CORVELLE_TRACE_FILE" "$first instance-shell: ready first" 60
  wait_for_document /desktop
  window=$(e2e_find_window Corvelle)
  [ -n "$window" ]
  wait_until_visible
  e2e_wait_for_tray_icon

  # 2. Hidden, then a hand-over with a link.
  python3 "$E2E_HERE/close_request.py" "$window"
  wait_until_hidden
  e2e_screenshot "$E2E_OUT/hidden.png"
  second_launch "corvelle://cases/42"
  # The hand-over was handled before the second launch ended.
  grep -qF "$first deep link: [\"corvelle://cases/42\"] -> https://$E2E_HOST/cases/42" "$CORVELLE_TRACE_FILE"
  wait_for_document /cases/42
  wait_until_visible
  [ "$(visible)" = "$window" ]
  sleep 1
  e2e_screenshot "$E2E_OUT/deep-link.png"

  # 3. Hidden again, then a hand-over without arguments.
  python3 "$E2E_HERE/close_request.py" "$window"
  wait_until_hidden
  before=$(wc -l <"$log")
  second_launch
  wait_until_visible
  grep -qF "$first second instance: [\"$shell\"]" "$CORVELLE_TRACE_FILE"
  sleep 1
  # Nothing was loaded.
  [ "$(tail -n +$((before + 1)) "$log" | grep -c "\"Sec-Fetch-Dest\": \"document\"" || true)" -eq 0 ]

  # 4. Quit, then a start with a link on the command line.
  kill -TERM "$first"
  rc=0; wait "$first" || rc=$?
  echo "first shell ended -> $rc" >>"$E2E_OUT/steps.txt"
  [ "$rc" -eq 0 ]
  "$shell" "corvelle://cases/42?from=start" >"$E2E_OUT/start-with-link.txt" 2>&1 &
  again=$!
  E2E_PIDS+=($again)
  e2e_wait_for_line "$CORVELLE_TRACE_FILE" "$again instance-shell: ready first" 60
  wait_for_document "/cases/42?from=start"
  sleep 2
  [ "$(documents "/cases/42?from=start")" -eq 1 ]
  [ "$(grep -c "^$again deep link: " "$CORVELLE_TRACE_FILE")" -eq 1 ]
  e2e_screenshot "$E2E_OUT/start-with-link.png"
  kill -TERM "$again"
  rc=0; wait "$again" || rc=$?
  [ "$rc" -eq 0 ]
'
echo "instance hand-over: ok ($out)"
