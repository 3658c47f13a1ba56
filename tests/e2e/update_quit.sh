#!/usr/bin/env bash
# Quitting the real shell while an update check is at work: build/bin/corvelle
# of the default build under Xvfb with openbox and a tray host, inside a
# network namespace in which the build's application host is the local HTTPS
# update server (tests/fixtures/update_server.py) with a test authority. The
# manifest offers a newer version whose installer is signed by the real
# minisign tool (with a throw-away key: the shell ends before it would verify
# anything).
#
#   update_quit.sh BUILD_DIR OUT_DIR      (root: it makes a network namespace)
#
# One run of the shell for each state; in each the shell must end with exit
# code 0 within a few seconds, its "Update available" dialog gone with it,
# and the window-state file written:
#   1. dialog: the "Update available" dialog is open; "Quit Corvelle" from
#      the tray menu;
#   2. check: the manifest request is in flight (the server holds its
#      answer); "Quit Corvelle";
#   3. download: "Update now" was chosen and the installer's body is on its
#      way (the server holds the rest); "Quit Corvelle";
#   4. sigterm: the dialog is open; SIGTERM to the shell.
# OUT_DIR keeps the steps, the program's output, screenshots and the request
# log.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
host=$(sed -n 's/.*APP_HOST = "\(.*\)";/\1/p' "$build/generated/config/build_settings.h")
identifier=$(sed -n 's/.*BUNDLE_IDENTIFIER = "\(.*\)";/\1/p' "$build/generated/config/build_settings.h")
[ -n "$host" ] && [ -n "$identifier" ] || { echo "no APP_HOST / BUNDLE_IDENTIFIER in $build" >&2; exit 1; }
name=corvelle-upquit-$$

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../fixtures/make_test_ca.sh" "$work/ca" "$host" >/dev/null
"$here/netns.sh" sweep

# The installer and its signature, by the real tool.
head -c 3000000 /dev/urandom >"$work/installer.exe"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/installer.exe" -x "$work/installer.exe.minisig" >/dev/null
signature=$(base64 -w0 <"$work/installer.exe.minisig")
python3 - "$work" "$host" "$signature" <<'EOF'
import json, sys
work, host, signature = sys.argv[1:]
manifest = {"version": "99.0.0", "notes": "Faster start.",
            "pub_date": "2026-01-01T00:00:00Z",
            "platforms": {"windows-x86_64": {"url": "https://%s/downloads/Corvelle-setup.exe" % host,
                                             "signature": signature}}}
with open(work + "/manifest.json", "w") as f:
    json.dump(manifest, f)
EOF

export E2E_OUT=$out E2E_WORK=$work E2E_BUILD=$build E2E_HOST=$host E2E_HERE=$here E2E_ID=$identifier
timeout 240 "$here/netns.sh" run "$name" "$work/ca/ca.pem" "$host" -- bash -c '
  set -euo pipefail
  source "$E2E_HERE/lib.sh"
  trap "cp \"\$E2E_WORK/requests.jsonl\" \"\$E2E_OUT/requests.jsonl\" 2>/dev/null || true; e2e_cleanup" EXIT
  e2e_private_home "$E2E_WORK"
  shell="$E2E_BUILD/bin/corvelle"
  state_file="$XDG_CONFIG_HOME/$E2E_ID/.window-state.json"
  routes="$E2E_WORK/routes.json"
  log="$E2E_WORK/requests.jsonl"
  steps="$E2E_OUT/steps.txt"
  : >"$steps"; : >"$log"
  step() { echo "$(date +%T.%N | cut -c1-12) $*" >>"$steps"; }
  fail() { echo "update_quit.sh: $*" >&2; step "FAILED: $*"; e2e_screenshot "$E2E_OUT/failed.png" 2>/dev/null || true; exit 1; }
  e2e_start_xvfb
  e2e_start_window_manager
  e2e_start_tray_host

  # routes MANIFEST_MODE INSTALLER_MODE: the server reads them anew for
  # every request.
  routes() {
    python3 - "$routes" "$E2E_WORK" "$1" "$2" <<EOF
import json, sys
path, work, manifest_mode, installer_mode = sys.argv[1:]
json.dump({"/downloads/latest.json": {"body_file": work + "/manifest.json", "mode": manifest_mode,
                                      "headers": [["Content-Type", "application/json"]],
                                      "stall_seconds": 120},
           "/downloads/Corvelle-setup.exe": {"body_file": work + "/installer.exe",
                                             "mode": installer_mode, "stall_seconds": 120}},
          open(path, "w"))
EOF
  }
  routes normal normal
  python3 "$E2E_HERE/../fixtures/update_server.py" serve --cert "$E2E_WORK/ca/server.pem" \
    --key "$E2E_WORK/ca/server.key" --routes "$routes" --log "$log" --port 443 >"$E2E_WORK/server.out" 2>&1 &
  E2E_PIDS+=($!)
  e2e_wait_for_line "$E2E_WORK/server.out" "PORT 443" 20 || fail "the update server did not start"

  requests_of() { grep -c "\"target\": \"$1\"" "$log" || true; }
  dialogs() { xwininfo -root -tree 2>/dev/null | grep -cF "\"Update available\": (\"corvelle\"" || true; }
  # Waits (at most $1 s) until CMD... succeeds.
  wait_until() {
    local seconds=$1 i; shift
    for i in $(seq $((seconds * 10))); do
      "$@" && return 0
      sleep 0.1
    done
    return 1
  }
  dialog_open() { [ "$(dialogs)" -ge 1 ]; }
  asked_for() { [ "$(requests_of "$1")" -gt "$2" ]; }
  menu_window() { xwininfo -root -tree 2>/dev/null | sed -n "s/^ *\(0x[0-9a-f]*\) \"corvelle\": (\"corvelle\" \"Corvelle\") *\([0-9]*\)x\([0-9]*\)+\([0-9-]*\)+\([0-9-]*\).*/\1 \2 \3 \4 \5/p" | awk "\$2 > 40 && \$3 > 40"; }
  # "Quit Corvelle", the last item of the tray menu.
  quit_through_tray() {
    local tx ty id mw mh mx my
    read -r tx ty < <(e2e_tray_icon_center)
    e2e_click "$tx" "$ty" 3
    wait_until 5 test -n "$(menu_window)" || true
    read -r id mw mh mx my < <(menu_window) || fail "the tray menu did not open"
    sleep 0.3
    xdotool mousemove --sync $((mx + mw / 2)) $((my + mh - 12))
    sleep 0.2
    xdotool click 1
    step "chose Quit Corvelle"
  }
  # Runs the shell until the state of $1 and ends it the way $2 says.
  run_case() {
    local what=$1 how=$2 started pid watcher rc=0 i
    rm -f "$state_file"
    mkdir -p "$(dirname "$state_file")"
    : >"$E2E_WORK/writes.txt"
    python3 "$E2E_HERE/watch_writes.py" "$(dirname "$state_file")" "$(basename "$state_file")" \
      "$E2E_WORK/writes.txt" >"$E2E_WORK/watch.out" &
    watcher=$!
    E2E_PIDS+=($watcher)
    e2e_wait_for_line "$E2E_WORK/watch.out" ready 10 || fail "$what: the watch did not start"
    "$shell" >"$E2E_OUT/$what.out" 2>"$E2E_OUT/$what.err" &
    pid=$!
    E2E_PIDS+=($pid)
    e2e_find_window Corvelle >/dev/null || fail "$what: no window titled Corvelle"
    e2e_wait_for_tray_icon || fail "$what: the tray host holds no icon"
    case "$what" in
      dialog|sigterm)
        wait_until 30 dialog_open || fail "$what: no Update available dialog"
        ;;
      check)
        local before; before=$(requests_of /downloads/latest.json)
        wait_until 30 asked_for /downloads/latest.json "$before" || fail "check: no manifest request"
        sleep 1
        dialog_open && fail "check: a dialog although the manifest is held"
        ;;
      download)
        local before; before=$(requests_of /downloads/Corvelle-setup.exe)
        wait_until 30 dialog_open || fail "download: no Update available dialog"
        # "Update now", the left one of the two buttons at the bottom of the
        # dialog (its size and absolute position from the window tree).
        local dw dh dx dy
        read -r dw dh dx dy < <(xwininfo -root -tree 2>/dev/null | sed -n "s/.*\"Update available\": (\"corvelle\" \"Corvelle\") *\([0-9]*\)x\([0-9]*\)+[0-9-]*+[0-9-]* *+\([0-9-]*\)+\([0-9-]*\).*/\1 \2 \3 \4/p" | head -1)
        [ -n "$dy" ] || fail "download: the dialog has no geometry"
        sleep 0.5
        e2e_click $((dx + dw / 4)) $((dy + dh - 14)) 1
        step "download: clicked Update now at $((dx + dw / 4)),$((dy + dh - 14)) (dialog ${dw}x${dh}+$dx+$dy)"
        wait_until 20 asked_for /downloads/Corvelle-setup.exe "$before" || fail "download: no installer request"
        sleep 1
        ;;
    esac
    e2e_screenshot "$E2E_OUT/$what.png"
    step "$what: the state is reached (dialogs: $(dialogs))"
    if [ "$how" = tray ]; then quit_through_tray; else kill -TERM "$pid"; step "sent SIGTERM"; fi
    started=$(date +%s%N)
    for i in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      e2e_screenshot "$E2E_OUT/$what-stuck.png"
      fail "$what: the shell still runs 10 s after the quit (dialogs: $(dialogs))"
    fi
    wait "$pid" || rc=$?
    step "$what: the shell ended with $rc after $((($(date +%s%N) - started) / 1000000)) ms"
    [ "$rc" -eq 0 ] || fail "$what: the shell ended with $rc"
    [ "$(dialogs)" -eq 0 ] || fail "$what: the dialog outlived the shell"
    sleep 0.3
    kill "$watcher" 2>/dev/null || true
    [ -f "$state_file" ] || fail "$what: no window-state file was written"
    grep -q "\"width\": 1440," "$state_file" || fail "$what: the window-state file does not hold the window"
    ls -a "$(dirname "$state_file")" | grep -q "window-state.json\." && fail "$what: a temporary file is left"
    [ "$(grep -c . "$E2E_WORK/writes.txt")" -eq 1 ] ||
      fail "$what: the window-state file was put in place $(grep -c . "$E2E_WORK/writes.txt") times"
    step "$what: the window state was written once"
  }

  routes normal normal
  run_case dialog tray
  routes stall_before_headers normal
  run_case check tray
  routes normal stall_in_body
  run_case download tray
  routes normal normal
  run_case sigterm signal
  step "all checks passed"
'
echo "update quit: ok ($out)"
