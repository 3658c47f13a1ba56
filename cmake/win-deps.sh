#!/usr/bin/env bash
# win-deps.sh PREFIX: the third-party libraries of the Windows build, built
# for x86_64-w64-mingw32 from Debian's source packages and installed into
# PREFIX (build-win/deps). A library is skipped when PREFIX already holds it
# built from the same source version by the same recipe.
#
#   libsodium, ICU (with a native build for its tools), libzip, libcurl
#   (Schannel TLS): `apt-get source`, the version of the Linux build's -dev
#   package; zlib: Debian's libz-mingw-w64-dev; Asio and nlohmann-json: the
#   Linux headers, linked into PREFIX/include.
set -euo pipefail

PREFIX=$(mkdir -p "$1" && cd "$1" && pwd)
HOST=x86_64-w64-mingw32
JOBS=${CORVELLE_DEPS_JOBS:-4}
WORK=$PREFIX/src
SYSROOT=/usr/$HOST
mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig" "$PREFIX/lib/cmake" "$WORK"

log() { printf '==> win-deps: %s\n' "$*" >&2; }

# The header-only libraries.
link_headers() {
  ln -sfn /usr/include/asio "$PREFIX/include/asio"
  ln -sfn /usr/include/asio.hpp "$PREFIX/include/asio.hpp"
  ln -sfn /usr/include/nlohmann "$PREFIX/include/nlohmann"
  # find_package(nlohmann_json 3) for the target: the same version file, and
  # a target whose headers are in PREFIX/include (the compilers' standard
  # include folder in the toolchain file).
  local dir=$PREFIX/lib/cmake/nlohmann_json
  mkdir -p "$dir"
  cp /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake "$dir/"
  cat > "$dir/nlohmann_jsonConfig.cmake" <<'CMAKE'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
endif()
CMAKE
}

link_headers
