#!/usr/bin/env bash
# A network namespace in which test host names resolve to loopback and a test
# certificate authority is trusted, so that an unmodified program reaches the
# hosted-application fixture as if it were the real site. Needs root.
#
#   netns.sh up NAME CA_PEM HOST...   create (or re-create) the namespace
#   netns.sh down NAME                remove it (no error when it is gone)
#   netns.sh exec NAME CMD...         run CMD inside it
#   netns.sh run NAME CA_PEM HOST... -- CMD...
#                                     up, run CMD, and down again, also when
#                                     CMD fails or the script is interrupted
#   netns.sh sweep                    remove the namespaces of this script whose
#                                     creating process has ended (a crashed run)
#
# Inside, `ip netns exec` bind-mounts /etc/netns/NAME/hosts over /etc/hosts
# (each HOST maps to 127.0.0.1 and ::1, read by the system resolver) and
# /etc/netns/NAME/ssl over /etc/ssl (a copy of the system's with CA_PEM added
# to the bundle that GnuTLS, OpenSSL and curl read). Nothing outside the
# namespace changes. NAME must start with "corvelle-".
#
# Besides loopback the namespace has a veth pair (cv0, cv1) with addresses of
# the documentation ranges (192.0.2.1/24, 2001:db8::1/64): resolvers that ask
# with AI_ADDRCONFIG (GLib's, and so the web engine's) find no name at all
# while only loopback is configured. Nothing is reachable through them.
set -euo pipefail

PREFIX=corvelle-
CONF_ROOT=/etc/netns
# Who created each namespace (for sweep); kept out of /etc/netns/NAME, whose
# every entry `ip netns exec` bind-mounts over /etc.
OWNER_ROOT=/run/corvelle-netns

die() { echo "netns.sh: $*" >&2; exit 1; }

check_name() {
  case "$1" in
    "$PREFIX"*) ;;
    *) die "namespace name must start with $PREFIX: $1" ;;
  esac
  [[ "$1" =~ ^[A-Za-z0-9._-]+$ ]] || die "bad namespace name: $1"
}

need_root() {
  [ "$(id -u)" -eq 0 ] || die "needs root"
  command -v ip >/dev/null || die "ip (iproute2) is missing"
}

ns_down() {
  local name=$1
  check_name "$name"
  if ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "$name"; then
    # End whatever still runs inside, then remove the namespace.
    local pids
    pids=$(ip netns pids "$name" 2>/dev/null || true)
    if [ -n "$pids" ]; then
      kill $pids 2>/dev/null || true
      sleep 0.2
      kill -9 $(ip netns pids "$name" 2>/dev/null || true) 2>/dev/null || true
    fi
    ip netns delete "$name" 2>/dev/null || true
  fi
  rm -rf "${CONF_ROOT:?}/$name"
  rm -f "$OWNER_ROOT/$name"
}

ns_up() {
  local name=$1 ca=$2; shift 2
  check_name "$name"
  [ -f "$ca" ] || die "no CA certificate at $ca"
  [ $# -ge 1 ] || die "no host names"
  ns_down "$name"

  local conf="$CONF_ROOT/$name"
  mkdir -p "$conf"
  mkdir -p "$OWNER_ROOT"
  echo "${NETNS_OWNER_PID:-$PPID}" > "$OWNER_ROOT/$name"
  {
    echo "127.0.0.1 localhost"
    echo "::1 localhost ip6-localhost ip6-loopback"
    for host in "$@"; do
      echo "127.0.0.1 $host"
      echo "::1 $host"
    done
  } > "$conf/hosts"
  cp -a /etc/ssl "$conf/ssl"
  local bundle="$conf/ssl/certs/ca-certificates.crt"
  # The bundle may be a link into the system's files: replace it by a copy.
  if [ -L "$bundle" ]; then
    cp --remove-destination "$(readlink -f "$bundle")" "$bundle"
  fi
  { cat "$ca"; } >> "$bundle"
  cp "$ca" "$conf/ssl/certs/corvelle-test-ca.pem"
  if command -v openssl >/dev/null; then
    openssl rehash "$conf/ssl/certs" >/dev/null 2>&1 || true
  fi

  ip netns add "$name"
  ip -n "$name" link set lo up
  ip -n "$name" link add cv0 type veth peer name cv1
  ip -n "$name" addr add 192.0.2.1/24 dev cv0
  ip -n "$name" addr add 2001:db8::1/64 dev cv0 nodad
  ip -n "$name" link set cv0 up
  ip -n "$name" link set cv1 up
}

ns_sweep() {
  local name owner
  for dir in "$CONF_ROOT"/"$PREFIX"*; do
    [ -d "$dir" ] || continue
    name=$(basename "$dir")
    owner=$(cat "$OWNER_ROOT/$name" 2>/dev/null || echo 0)
    if [ "$owner" -gt 0 ] 2>/dev/null && kill -0 "$owner" 2>/dev/null; then
      continue
    fi
    ns_down "$name"
  done
  for name in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$PREFIX" || true); do
    [ -d "$CONF_ROOT/$name" ] || ns_down "$name"
  done
}

cmd=${1:-}
[ -n "$cmd" ] || die "usage: netns.sh up|down|exec|run|sweep ..."
shift
case "$cmd" in
  up)
    need_root
    [ $# -ge 3 ] || die "usage: netns.sh up NAME CA_PEM HOST..."
    ns_up "$@"
    ;;
  down)
    need_root
    [ $# -eq 1 ] || die "usage: netns.sh down NAME"
    ns_down "$1"
    ;;
  exec)
    need_root
    [ $# -ge 2 ] || die "usage: netns.sh exec NAME CMD..."
    name=$1; shift
    check_name "$name"
    exec ip netns exec "$name" "$@"
    ;;
  run)
    need_root
    name=$1 ca=$2; shift 2
    hosts=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do hosts+=("$1"); shift; done
    [ "${1:-}" = "--" ] || die "usage: netns.sh run NAME CA_PEM HOST... -- CMD..."
    shift
    NETNS_OWNER_PID=$$ ns_up "$name" "$ca" "${hosts[@]}"
    trap 'ns_down "$name"' EXIT
    trap 'exit 130' INT TERM
    set +e
    ip netns exec "$name" "$@"
    status=$?
    set -e
    exit $status
    ;;
  sweep)
    need_root
    ns_sweep
    ;;
  *)
    die "unknown command: $cmd"
    ;;
esac
