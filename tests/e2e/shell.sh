#!/usr/bin/env bash
# The whole shell end to end: build/bin/corvelle itself (the default build,
# no test switch) under Xvfb with openbox and a tray host, inside a network
# namespace in which the build's application host is the HTTPS fixture on
# loopback with a test authority. The shell has its own HOME and XDG folders
# in the run's work folder; a recording default handler takes outside URLs.
#
#   shell.sh BUILD_DIR OUT_DIR      (root: it makes a network namespace)
#
# Checks, in order:
#   1. the window "Corvelle" appears at 1440 x 900 and the process is called
#      corvelle; with the host unreachable
#      (no fixture yet) it shows the offline page;
#   2. once the fixture runs, a click on "Try again" loads /desktop, whose
#      page sees window.__CV_DESKTOP__.version 0.1.3; the page is asked for in
#      the user's language (LANG=de_DE.UTF-8 for this run);
#   3. the window cannot be made smaller than 1024 x 640;
#   4. links: an outside link and a mailto link go to the default handler and
#      the page stays; a target=_blank app link loads in the main window and
#      no second window opens; corvelle: and file: links do nothing;
#   5. the marketing page /pricing, and a marketing page of the host inside an
#      iframe, are replaced by /desktop;
#   6. a second launch with a deep link hands it over (exit code 0) and the
#      page it names loads (here one that sets a persistent cookie);
#   7. a close request hides the window and the process keeps running; a left
#      click on the tray icon shows it again; a right click opens the tray
#      menu; its "Quit Corvelle" ends the process with exit code 0;
#   8. a second run finds the first run's cookie and localStorage.
# OUT_DIR keeps the screenshots (offline-page.png, shell-window.png,
# tray-menu.png, ...), the steps, the program's output and the request log.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
host=$(sed -n 's/.*APP_HOST = "\(.*\)";/\1/p' "$build/generated/config/build_settings.h")
version=$(sed -n 's/.*PRODUCT_VERSION = "\(.*\)";/\1/p' "$build/generated/config/build_settings.h")
[ -n "$host" ] && [ -n "$version" ] || { echo "no APP_HOST / PRODUCT_VERSION in $build" >&2; exit 1; }
name=corvelle-shell-$$

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../fixtures/make_test_ca.sh" "$work/ca" "$host" corvelle-fixture.localhost >/dev/null
"$here/netns.sh" sweep

export E2E_OUT=$out E2E_WORK=$work E2E_BUILD=$build E2E_HOST=$host E2E_HERE=$here E2E_VERSION=$version
timeout 170 "$here/netns.sh" run "$name" "$work/ca/ca.pem" "$host" -- bash -c '
  set -euo pipefail
  source "$E2E_HERE/lib.sh"
  trap "cp \"\$E2E_WORK/ca/requests.jsonl\" \"\$E2E_OUT/requests.jsonl\" 2>/dev/null || true; e2e_cleanup" EXIT
  e2e_private_home "$E2E_WORK"
  shell="$E2E_BUILD/bin/corvelle"
  log="$E2E_WORK/ca/requests.jsonl"
  launches="$E2E_WORK/launches.txt"
  steps="$E2E_OUT/steps.txt"
  : >"$steps"; : >"$launches"
  step() { echo "$(date +%T.%N | cut -c1-12) $*" >>"$steps"; }
  fail() { echo "shell.sh: $*" >&2; step "FAILED: $*"; exit 1; }
  e2e_register_recording_handler "$launches" http https mailto tel sms
  e2e_start_xvfb
  e2e_start_window_manager
  e2e_start_tray_host

  # The request log read through request_log.py once for each length of the
  # log (the fixture only appends): the polls and snapshots that find it
  # unchanged start no interpreter, which on a loaded machine costs seconds.
  rlog() {
    local key="$*" size cache
    size=$(stat -c %s "$log" 2>/dev/null || echo 0)
    cache="$E2E_WORK/rlog.${key//[^A-Za-z0-9]/_}.$size"
    if [ ! -f "$cache" ]; then
      python3 "$E2E_HERE/request_log.py" "$@" >"$cache.part" || return
      mv "$cache.part" "$cache"
    fi
    cat "$cache"
  }
  documents() { rlog documents "$log" "$E2E_HOST"; }
  loads() { rlog loads "$log"; }
  # Waits until CMD prints a line matching the extended regular expression.
  wait_for() {
    local seconds=$1 pattern=$2 i; shift 2
    for i in $(seq $((seconds * 10))); do
      "$@" 2>/dev/null | grep -qE -- "$pattern" && return 0
      sleep 0.1
    done
    fail "timed out waiting for /$pattern/ from $*"
  }
  count() { local pattern=$1; shift; "$@" 2>/dev/null | grep -cE -- "$pattern" || true; }
  # The top-level windows titled "Corvelle" (the leader window is "corvelle").
  main_windows() { xwininfo -root -tree | grep -cF "\"Corvelle\": (\"corvelle\" \"Corvelle\")" || true; }
  # The main window: the top-level window titled "Corvelle" (waits).
  find_main_window() {
    local i id
    for i in $(seq 200); do
      id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"Corvelle\": (\"corvelle\" \"Corvelle\").*/\1/p" | head -1)
      [ -n "$id" ] && { echo "$id"; return 0; }
      sleep 0.1
    done
    return 1
  }
  map_state() { xwininfo -id "$1" | sed -n "s/.*Map State: //p"; }
  wait_for_map_state() {
    local i
    for i in $(seq 100); do
      [ "$(map_state "$window")" = "$1" ] && return 0
      sleep 0.1
    done
    fail "the window did not become $1"
  }
  # Client area of the main window: sets WX WY WW WH.
  geometry() {
    local info
    info=$(xwininfo -id "$window")
    WX=$(sed -n "s/.*Absolute upper-left X: *//p" <<<"$info")
    WY=$(sed -n "s/.*Absolute upper-left Y: *//p" <<<"$info")
    WW=$(sed -n "s/.*Width: *//p" <<<"$info")
    WH=$(sed -n "s/.*Height: *//p" <<<"$info")
  }
  # Clicks the element with id $1 of the latest top-level load report.
  click_link() {
    local links point
    links=$(loads | awk "\$2 == \"top\"" | tail -1 | cut -d" " -f6)
    point=$(tr ";" "\n" <<<"$links" | sed -n "s/^$1://p")
    [ -n "$point" ] || fail "no link $1 in the last load report"
    geometry
    e2e_click $((WX + ${point%,*})) $((WY + ${point#*,})) 1
    step "clicked $1 at $point"
  }
  # Nothing new: no page request, no load report and no launch within 2 s.
  expect_nothing_after() {
    local what=$1 docs=$2 reports=$3 urls=$4
    sleep 2
    [ "$(documents | wc -l)" -eq "$docs" ] || fail "$what loaded a page: $(documents | tail -1)"
    [ "$(loads | wc -l)" -eq "$reports" ] || fail "$what changed the page"
    [ "$(wc -l <"$launches")" -eq "$urls" ] || fail "$what launched $(tail -1 "$launches")"
  }
  snapshot() { docs=$(documents | wc -l); reports=$(loads | wc -l); urls=$(wc -l <"$launches"); }
  shot_window() { import -window "$window" "$E2E_OUT/$1"; }
  # A second launch (hand-over): exit code 0 within the time limit.
  second_launch() {
    local rc=0
    timeout 30 "$shell" "$@" >>"$E2E_OUT/second-launch.txt" 2>&1 || rc=$?
    step "second launch $* -> $rc"
    [ "$rc" -eq 0 ] || fail "the second launch ended with $rc"
  }
  # Chooses the last item ("Quit Corvelle") of the open tray menu.
  menu_window() { xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"corvelle\": (\"corvelle\" \"Corvelle\") *\([0-9]*\)x\([0-9]*\)+\([0-9-]*\)+\([0-9-]*\).*/\1 \2 \3 \4 \5/p" | awk "\$2 > 40 && \$3 > 40"; }
  quit_through_tray() {
    local tx ty id mw mh mx my
    read -r tx ty < <(e2e_tray_icon_center)
    e2e_click "$tx" "$ty" 3
    local i
    for i in $(seq 50); do
      [ -n "$(menu_window)" ] && break
      sleep 0.1
    done
    read -r id mw mh mx my < <(menu_window) || fail "the tray menu did not open"
    sleep 0.5
    [ -n "${1:-}" ] && import -window root -crop $((mw + 260))x$((mh + 60))+$((mx - 250))+0 +repage "$E2E_OUT/$1"
    xdotool mousemove --sync $((mx + mw / 2)) $((my + mh - 12))
    sleep 0.3
    xdotool click 1
    step "chose the last tray menu item of $id (${mw}x${mh}+$mx+$my)"
  }
  wait_for_exit() {
    local pid=$1 i rc=0
    for i in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the shell did not end"
    wait "$pid" || rc=$?
    step "the shell ended with $rc"
    [ "$rc" -eq 0 ] || fail "the shell ended with $rc"
  }

  # -- 1. Start with the host unreachable: the offline page.
  # The language of the locale environment reaches the engine.
  LANG=de_DE.UTF-8 LANGUAGE= LC_ALL= LC_MESSAGES= "$shell" >"$E2E_OUT/run1.out" 2>"$E2E_OUT/run1.err" &
  pid=$!
  E2E_PIDS+=($pid)
  window=$(find_main_window) || fail "no window titled Corvelle"
  wait_for_map_state IsViewable
  geometry
  step "window $window ${WW}x${WH} at $WX,$WY"
  [ "$WW" = 1440 ] && [ "$WH" = 900 ] || fail "the window is ${WW}x${WH}, not 1440x900"
  # The process keeps the name of the program (ps, pgrep, system monitors).
  comm=$(cat "/proc/$pid/comm")
  step "process name: $comm"
  [ "$comm" = corvelle ] || fail "the process is called $comm, not corvelle"
  button=""
  for i in $(seq 40); do
    import -window root "$E2E_WORK/screen.png"
    if button=$(convert "$E2E_WORK/screen.png" -crop "${WW}x${WH}+${WX}+${WY}" +repage -depth 8 rgb:- |
                python3 "$E2E_HERE/find_box.py" "$WW" "$WH" 1c1917); then break; fi
    button=""
    sleep 0.25
  done
  [ -n "$button" ] || fail "no offline page (no \"Try again\" button)"
  step "offline page, button at $button"
  sleep 0.5
  shot_window offline-page.png
  [ "$(wc -l <"$launches")" -eq 0 ] || fail "something was launched"

  # -- 2. With the fixture running, "Try again" loads the start page.
  e2e_start_fixture "$E2E_WORK/ca" "$E2E_HOST" 443 --report-loads
  e2e_click $((WX + ${button% *})) $((WY + ${button#* })) 1
  wait_for 30 "^/desktop top " loads
  documents | grep -qx "document /desktop" || fail "no document request for /desktop"
  # The first load of the profile is the one with the earliest mark: on a loaded
  # machine the start page has been seen to load twice here, the second
  # load reporting first.
  read -r _ _ seen stored mark _ < <(loads | awk "\$1 == \"/desktop\" && \$2 == \"top\"" | sort -k5.2n | head -1)
  step "desktop page: version $seen, stored $stored, mark $mark"
  [ "$seen" = "$E2E_VERSION" ] || fail "window.__CV_DESKTOP__.version is $seen"
  [ "$stored" = none ] || fail "a fresh profile had a mark: $stored"
  first_mark=$mark
  language=$(rlog header "$log" /desktop Accept-Language)
  step "Accept-Language of /desktop: $language"
  grep -qiE "^de-de(,|;|$)" <<<"$language" || fail "the page was asked for in $language, not de-DE"

  # -- 3. The smallest size is 1024 x 640.
  xdotool windowsize "$window" 800 500
  # The window manager answers with the size it allows.
  for i in $(seq 50); do geometry; [ "$WW" != 1440 ] && break; sleep 0.1; done
  step "after resizing to 800x500: ${WW}x${WH}"
  [ "$WW" = 1024 ] && [ "$WH" = 640 ] || fail "the window became ${WW}x${WH}"
  xdotool windowsize "$window" 1440 900
  for i in $(seq 30); do geometry; [ "$WW" = 1440 ] && break; sleep 0.1; done
  sleep 1
  shot_window shell-window.png

  # -- 4. Links.
  snapshot
  click_link outside
  wait_for 10 "^https://outside\.corvelle-fixture\.localhost/article$" cat "$launches"
  expect_nothing_after "the outside link" "$docs" "$reports" $((urls + 1))
  snapshot
  click_link mailto
  wait_for 10 "^mailto:someone@example\.com$" cat "$launches"
  expect_nothing_after "the mailto link" "$docs" "$reports" $((urls + 1))
  for id in deeplink file; do
    snapshot
    click_link "$id"
    expect_nothing_after "the $id link" "$docs" "$reports" "$urls"
  done
  snapshot
  click_link blank
  wait_for 15 "^/cases/42 top $E2E_VERSION " loads
  [ "$(main_windows)" -eq 1 ] || fail "a second window opened: $(main_windows)"
  documents | tail -n +$((docs + 1)) | grep -qx "document /cases/42" || fail "/cases/42 was not a page of the main window"
  [ "$(wc -l <"$launches")" -eq "$urls" ] || fail "the _blank link launched $(tail -1 "$launches")"
  xwininfo -root -tree >"$E2E_OUT/windows.txt"

  # -- 6. A deep link by a second launch (back to the start page).
  snapshot
  second_launch "corvelle://desktop"
  wait_for 15 "^/desktop top " eval "loads | tail -n +$((reports + 1))"

  # -- 5. Marketing pages, at the top and in a frame.
  snapshot
  click_link pricing
  wait_for 15 "^/desktop top " eval "loads | tail -n +$((reports + 1))"
  documents | tail -n +$((docs + 1)) >"$E2E_WORK/new.txt"
  grep -qx "document /pricing" "$E2E_WORK/new.txt" || fail "/pricing was not asked for"
  [ "$(sed -n "/^document \/pricing$/,\$p" "$E2E_WORK/new.txt" | grep -cx "document /desktop")" -ge 1 ] ||
    fail "/pricing was not replaced by /desktop"
  snapshot
  click_link promo-frame
  wait_for 15 "^/desktop child " eval "loads | tail -n +$((reports + 1))"
  documents | tail -n +$((docs + 1)) >"$E2E_WORK/new.txt"
  grep -qx "document /cases/promo" "$E2E_WORK/new.txt" || fail "/cases/promo did not load"
  [ "$(sed -n "/^iframe \/promo$/,\$p" "$E2E_WORK/new.txt" | grep -cx "iframe /desktop")" -ge 1 ] ||
    fail "the framed /promo was not replaced by /desktop"
  loads | tail -n +$((reports + 1)) | grep -q "^/promo " && fail "the framed /promo page stayed"
  sleep 1
  shot_window promo-frame.png

  # A deep link whose page sets a persistent cookie.
  cookie="persist-$$"
  second_launch "corvelle://__cookie/set?v=$cookie"
  wait_for 15 "^document /__cookie/set\?v=$cookie$" documents

  # -- 7. Close to the tray, back from the tray, quit from the tray.
  e2e_wait_for_tray_icon || fail "the tray host holds no icon"
  python3 "$E2E_HERE/close_request.py" "$window"
  wait_for_map_state IsUnMapped
  sleep 1
  kill -0 "$pid" 2>/dev/null || fail "closing the window ended the shell"
  [ "$(main_windows)" -eq 1 ] || fail "the window is gone"
  step "closed: hidden, the shell runs"
  read -r tx ty < <(e2e_tray_icon_center)
  e2e_click "$tx" "$ty" 1
  wait_for_map_state IsViewable
  step "a left click on the tray icon at $tx,$ty showed the window"
  quit_through_tray tray-menu.png
  wait_for_exit "$pid"

  # -- 8. A second run with the same profile.
  snapshot
  "$shell" >"$E2E_OUT/run2.out" 2>"$E2E_OUT/run2.err" &
  pid=$!
  E2E_PIDS+=($pid)
  window=$(find_main_window) || fail "no window in the second run"
  wait_for 30 "^/desktop top " eval "loads | tail -n +$((reports + 1))"
  read -r _ _ _ stored _ _ < <(loads | tail -n +$((reports + 1)) | awk "\$1 == \"/desktop\"" | head -1)
  step "second run: stored $stored (first run stored $first_mark)"
  [ "$stored" = "$first_mark" ] || fail "the second run did not find the localStorage mark"
  sent=$(rlog header "$log" /desktop Cookie)
  step "second run: cookies sent with /desktop: $sent"
  grep -qE "(^|; )probe=$cookie(;|$)" <<<"$sent" || fail "the second run did not send the cookie"
  quit_through_tray
  wait_for_exit "$pid"
  step "all checks passed"
'
echo "shell: ok ($out)"
