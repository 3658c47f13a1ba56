#!/usr/bin/env bash
# win-deps.sh PREFIX: the third-party libraries of the Windows build, built
# for x86_64-w64-mingw32 from Debian's source packages and installed into
# PREFIX (./dev: /var/cache/corvelle/win-deps as root). A library is skipped
# when PREFIX already holds it built from the same source version by the
# same recipe.
#
#   libsodium, ICU (with a native build for its tools), libzip, libcurl
#   (Schannel TLS): `apt-get source`, the version of the Linux build's -dev
#   package; zlib: Debian's libz-mingw-w64-dev; Asio and nlohmann-json: the
#   Linux headers, linked into PREFIX/include.
set -euo pipefail

PREFIX=$(mkdir -p "$1" && cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
HOST=x86_64-w64-mingw32
JOBS=${CORVELLE_DEPS_JOBS:-$(nproc 2>/dev/null || echo 2)}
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

# The recipes' own versions: raise a library's when its recipe below
# changes, so that its cached build is made again (1 where none is named).
declare -A RECIPES=([icu]=2)
recipe() { echo "${RECIPES[$1]:-1}"; }

# source_version DEV_PACKAGE: the source version the Linux build uses.
source_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null ||
    apt-cache show "$1" | sed -n 's/^Version: //p' | head -n 1
}

# fetch SOURCE_PACKAGE VERSION: unpacks the Debian source (patches applied)
# into a fresh folder under WORK and prints that folder.
fetch() {
  local dir=$WORK/$1
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$1=$2" >/dev/null 2>&1) ||
    { echo "win-deps: apt-get source $1=$2 failed" >&2; return 1; }
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# built NAME VERSION: whether NAME is installed from VERSION by this recipe.
built() { [ "$(cat "$PREFIX/.built-$1" 2>/dev/null)" = "$2 recipe $(recipe "$1")" ]; }
mark_built() { echo "$2 recipe $(recipe "$1")" > "$PREFIX/.built-$1"; }

# add_cflags PC_FILE FLAGS: static linking on Windows needs the libraries'
# "no dllimport" macros in every user's compile flags.
add_cflags() {
  sed -i "s|^Cflags:\(.*\)$|Cflags:\1 $2|" "$1"
}

# logged LOG COMMAND...: runs COMMAND (a function of steps) with errexit in
# a subshell, its output to LOG; shows the end of LOG when it fails.
logged() {
  local log=$1 status
  shift
  set +e
  ( set -e; "$@" ) > "$log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -40 "$log" >&2
    echo "win-deps: failed, see $log" >&2
  fi
  return "$status"
}

# timed NAME VERSION FUNCTION: runs the build unless cached, and says how long.
timed() {
  local name=$1 version=$2 build=$3
  if built "$name" "$version"; then
    log "$name $version: cached"
    return 0
  fi
  log "$name $version: building"
  local start=$SECONDS
  "$build" "$version"
  mark_built "$name" "$version"
  log "$name $version: built in $((SECONDS - start)) s"
}

build_zlib() {
  # Debian's mingw-w64 zlib, used as it stands.
  cp "$SYSROOT/lib/pkgconfig/zlib.pc" "$PREFIX/lib/pkgconfig/zlib.pc"
  sed -i 's|^Libs:.*|Libs: ${libdir}/libz.a|' "$PREFIX/lib/pkgconfig/zlib.pc"
}

sodium_steps() {
  cd "$1"
  [ -x configure ] || autoreconf -fi
  ./configure -q --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
    --disable-dependency-tracking --disable-ssp
  make -s -j"$JOBS"
  make -s install
}

build_sodium() {
  local src; src=$(fetch libsodium "$1")
  logged "$WORK/libsodium.log" sodium_steps "$src"
  add_cflags "$PREFIX/lib/pkgconfig/libsodium.pc" -DSODIUM_STATIC
  rm -rf "$WORK/libsodium"
}

# ICU: its data is built by its own tools, so a cross build needs a native
# build of the tools first (libraries and tools only, no data). Only the
# common and i18n libraries and the data are built for the target: no
# tests, samples, extras, io or layout libraries, no target tools.
#
# The data holds only the items the shell's code loads: the UTS #46 mapping
# (IDNA of host names), the NFKC and NFKC_Casefold data (the regexp
# translator's properties such as Changes_When_NFKC_Casefolded) and the
# emoji properties (Emoji, Basic_Emoji, RGI_Emoji...). Character
# properties, property names, case folding, bidi and NFC are compiled into
# the common library; locales, collation, break iteration, converters and
# character names are not used. The source has only a prebuilt archive of
# all data (Debian's icu source, no data sources for ICU's filter file), so
# the archive is replaced by one of these items before the cross build
# packages it.
ICU_DATA_ITEMS=(uts46.nrm nfkc.nrm nfkc_cf.nrm uemoji.icu)

icu_filter_data() {
  local native=$1 archive=$2 items=$WORK/icu/data-items
  # The package's name (its items' prefix) is the file's: the archive's own.
  local filtered=$items/package/${archive##*/}
  mkdir -p "$items/package"
  # (icupkg reads a list of items from a file whose name ends in .lst.)
  printf '%s\n' "${ICU_DATA_ITEMS[@]}" > "$items/items.lst"
  "$native/bin/icupkg" -x "$items/items.lst" -d "$items" "$archive"
  "$native/bin/icupkg" -tl -s "$items" -a "$items/items.lst" new "$filtered"
  mv "$filtered" "$archive"
  "$native/bin/icupkg" -l "$archive"
}

icu_steps() {
  local src=$1 native=$WORK/icu/native cross=$WORK/icu/cross
  local options=(--disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex)
  mkdir -p "$native/lib" "$native/bin" "$cross"
  cd "$native"
  CC=gcc CXX=g++ "$src/source/configure" -q --disable-shared --enable-static "${options[@]}"
  make -s config/icucross.mk config/icucross.inc
  local part
  for part in stubdata common i18n tools; do make -s -j"$JOBS" -C "$part"; done
  local archive
  archive=$(echo "$src"/source/data/in/icudt*l.dat)
  icu_filter_data "$native" "$archive"
  cd "$cross"
  CPPFLAGS=-DU_STATIC_IMPLEMENTATION "$src/source/configure" -q --host=$HOST --prefix="$PREFIX" \
    --with-cross-build="$native" --disable-shared --enable-static --disable-tools \
    --with-data-packaging=static "${options[@]}"
  make -s -j"$JOBS"
  mkdir -p "$PREFIX/bin"  # where the data library is installed on this host
  make -s install
  # The static libraries of a MinGW build are named sicu*.a (the data one
  # goes to bin/, a stub to lib/), while icu-uc.pc and icu-i18n.pc name
  # -licuuc -licudt -licuin: give them the names the .pc files use.
  mv "$PREFIX/lib/libsicuuc.a" "$PREFIX/lib/libicuuc.a"
  mv "$PREFIX/lib/libsicuin.a" "$PREFIX/lib/libicuin.a"
  mv "$PREFIX/bin/sicudt.a" "$PREFIX/lib/libicudt.a"
  rm -f "$PREFIX/lib/libsicudt.a"
}

build_icu() {
  local src; src=$(fetch icu "$1")
  logged "$WORK/icu.log" icu_steps "$src"
  local pc
  for pc in "$PREFIX"/lib/pkgconfig/icu-*.pc; do add_cflags "$pc" -DU_STATIC_IMPLEMENTATION; done
  rm -rf "$WORK/icu"
}

# libzip for the updater's ZIP payloads: deflate through zlib, no other
# compression and no TLS library (Windows' own crypto for its encryption).
libzip_steps() {
  CORVELLE_WIN_DEPS=$PREFIX cmake -S "$1" -B "$WORK/libzip/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DZLIB_LIBRARY="$SYSROOT/lib/libz.a" -DZLIB_INCLUDE_DIR="$SYSROOT/include" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$WORK/libzip/build" -j "$JOBS"
  cmake --install "$WORK/libzip/build"
}

build_libzip() {
  local src; src=$(fetch libzip "$1")
  logged "$WORK/libzip.log" libzip_steps "$src"
  add_cflags "$PREFIX/lib/pkgconfig/libzip.pc" -DZIP_STATIC
  rm -rf "$WORK/libzip"
}

# libcurl with Schannel (the system's TLS and certificate store): the same
# client code as the Linux build. HTTP and HTTPS only.
curl_steps() {
  cd "$1"
  autoreconf -fi
  ./configure -q --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
    --disable-dependency-tracking --with-schannel --without-zlib --without-brotli --without-zstd \
    --without-libpsl --without-libidn2 --without-nghttp2 --without-librtmp --without-libssh2 \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
    --disable-manual
  make -s -j"$JOBS" -C lib
  make -s -C lib install
  make -s -C include install
  make -s install-pkgconfigDATA
  # Debian's patches name the library after its TLS flavour (libcurl-nss);
  # libcurl.pc links -lcurl.
  local flavour
  for flavour in "$PREFIX"/lib/libcurl-*.a; do
    [ -e "$flavour" ] && mv "$flavour" "$PREFIX/lib/libcurl.a"
  done
  rm -f "$PREFIX"/lib/libcurl*.la
}

build_curl() {
  local src; src=$(fetch curl "$1")
  logged "$WORK/curl.log" curl_steps "$src"
  # A static-only build names CURL_STATICLIB in libcurl.pc itself.
  grep -q CURL_STATICLIB "$PREFIX/lib/pkgconfig/libcurl.pc" ||
    add_cflags "$PREFIX/lib/pkgconfig/libcurl.pc" -DCURL_STATICLIB
  rm -rf "$WORK/curl"
}

link_headers
timed zlib "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)" build_zlib
# The others need nothing of each other (libzip only zlib), so they build at
# the same time: most of ICU's and libsodium's time is single-threaded.
pids=()
timed libsodium "$(source_version libsodium-dev)" build_sodium & pids+=($!)
timed icu "$(source_version libicu-dev)" build_icu & pids+=($!)
timed libzip "$(source_version libzip-dev)" build_libzip & pids+=($!)
timed curl "$(source_version libcurl4-openssl-dev)" build_curl & pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" -ne 0 ]; then
  echo "win-deps: a library did not build (its log is above)" >&2
  exit 1
fi
log "all libraries are in $PREFIX"
