#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program of the cross
# build under wine, in the wine prefix PREFIX (made on first use). CMake uses
# it as the emulator for test discovery and CTest. Standard output loses the
# carriage returns of Windows text mode, so that CMake reads the test lists
# as it does on Linux; the exit status is the program's.
set -euo pipefail
export WINEPREFIX=$1; shift
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Several CTest jobs may start at once: one of them makes the prefix.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -u >/dev/null 2>&1 || true
      wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
wine "$@" | tr -d '\r'
