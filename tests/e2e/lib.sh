# Helpers of the end-to-end tests, to be sourced by bash scripts:
#
#   e2e_start_xvfb              an Xvfb (1920x1080x24) on a free display; exports DISPLAY
#   e2e_start_tray_host         trayer, the notification area that hosts tray icons
#   e2e_start_window_manager    openbox (enforces size hints, sends close requests)
#   e2e_start_fixture DIR HOST [PORT [ARG...]]
#                               the hosted-application fixture (HTTPS with DIR's
#                               certificate; request log DIR/requests.jsonl);
#                               ARGs go to app_server.py (e.g. --report-loads)
#   e2e_register_recording_handler FILE SCHEME...
#                               the default handler for x-scheme-handler/SCHEME
#                               in $XDG_DATA_HOME / $XDG_CONFIG_HOME: appends
#                               each URL it is given to FILE
#   e2e_private_home DIR        HOME and the XDG folders under DIR, made
#   e2e_find_window NAME        the X window id of a window titled NAME (waits)
#   e2e_tray_icon_center        "X Y" of the first icon inside trayer
#   e2e_wait_for_tray_icon      waits until trayer holds an icon
#   e2e_click X Y BUTTON        a real pointer click (XTEST) at X,Y
#   e2e_screenshot FILE         the whole screen as a PNG
#   e2e_requests DIR            the fixture's request log, one JSON object a line
#   e2e_wait_for_line FILE TEXT [SECONDS]
#                               waits until FILE has a line containing TEXT
#
# Every process started here is ended by e2e_cleanup, which the script should
# run on exit (trap e2e_cleanup EXIT).

E2E_PIDS=()
E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_FIXTURES=$(cd "$E2E_HERE/../fixtures" && pwd)

e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  E2E_PIDS=()
}

e2e_start_xvfb() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
  E2E_PIDS+=($!)
  local number
  read -r -t 20 number <"$fifo" || { rm -f "$fifo"; echo "Xvfb did not start" >&2; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$number"
}

e2e_start_tray_host() {
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0xffffff >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  local i
  for i in $(seq 100); do
    xdotool search --name "^panel$" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "trayer did not start" >&2
  return 1
}

e2e_start_window_manager() {
  openbox --sm-disable >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  local i
  for i in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.1
  done
  echo "openbox did not start" >&2
  return 1
}

e2e_register_recording_handler() {
  local record=$1; shift
  local apps="$XDG_DATA_HOME/applications" script="$XDG_DATA_HOME/record-launch.sh" scheme
  mkdir -p "$apps" "$XDG_CONFIG_HOME"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$record" >"$script"
  chmod 700 "$script"
  {
    printf '[Desktop Entry]\nType=Application\nName=Recording handler\nNoDisplay=true\n'
    printf 'Exec=%s %%u\nMimeType=' "$script"
    for scheme in "$@"; do printf 'x-scheme-handler/%s;' "$scheme"; done
    printf '\n'
  } >"$apps/corvelle-test-handler.desktop"
  {
    printf '[Default Applications]\n'
    for scheme in "$@"; do printf 'x-scheme-handler/%s=corvelle-test-handler.desktop\n' "$scheme"; done
  } >"$XDG_CONFIG_HOME/mimeapps.list"
}

e2e_start_fixture() {
  local dir=$1 host=$2 port=${3:-443}
  shift $(($# < 3 ? $# : 3))
  rm -f "$dir/ready.json"
  python3 "$E2E_FIXTURES/app_server.py" --app-host "$host" --cert "$dir/server.pem" --key "$dir/server.key" \
    --https-port "$port" --log "$dir/requests.jsonl" --ready-file "$dir/ready.json" "$@" >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  local i
  for i in $(seq 100); do
    [ -f "$dir/ready.json" ] && return 0
    sleep 0.1
  done
  echo "the fixture did not start" >&2
  return 1
}

# A home, data, cache and runtime folder of the run's own under $1, so that
# the shell under test reads and writes nothing of the machine's user.
e2e_private_home() {
  export HOME="$1/home" XDG_CONFIG_HOME="$1/home/config" XDG_DATA_HOME="$1/home/data" \
         XDG_CACHE_HOME="$1/home/cache" XDG_RUNTIME_DIR="$1/runtime" NO_AT_BRIDGE=1
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

# Searched again and again rather than with --sync: xdotool ends with an X
# error when a window it walks goes away during the search (a window of the
# run before that is being destroyed).
e2e_find_window() {
  local id i
  for i in $(seq 200); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

e2e_tray_icon_center() {
  local tray
  tray=$(xdotool search --name "^panel$" | head -1)
  [ -n "$tray" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  # The first icon sits at the tray's left edge, a square of the tray's height.
  echo "$((X + HEIGHT / 2)) $((Y + HEIGHT / 2))"
}

# Waits until trayer has taken an icon (the icon's window is a second child
# of the panel, beside trayer's own): until then a close request minimises the
# window instead of hiding it.
e2e_wait_for_tray_icon() {
  local tray i count
  for i in $(seq 200); do
    tray=$(xdotool search --name "^panel$" | head -1)
    count=$( [ -n "$tray" ] && xwininfo -children -id "$tray" 2>/dev/null |
      sed -n "s/^ *\([0-9][0-9]*\) child.*/\1/p" | head -1)
    [ "${count:-0}" -ge 2 ] && return 0
    sleep 0.1
  done
  echo "no icon in the tray host" >&2
  return 1
}

# xdotool's --sync waits for the pointer to move, which it never does when it
# is on the spot already (a second click there): then it only clicks.
e2e_click() {
  local X= Y= SCREEN= WINDOW=
  eval "$(xdotool getmouselocation --shell 2>/dev/null)"
  if [ "$X" = "$1" ] && [ "$Y" = "$2" ]; then
    xdotool click "$3"
  else
    xdotool mousemove --sync "$1" "$2" click "$3"
  fi
}

e2e_screenshot() {
  import -window root "$1"
}

e2e_requests() {
  cat "$1/requests.jsonl" 2>/dev/null || true
}

e2e_wait_for_line() {
  local file=$1 text=$2 seconds=${3:-30} i
  for i in $(seq $((seconds * 10))); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$text' in $file" >&2
  return 1
}
