#!/usr/bin/env bash
# Runs a test program against the real smart-card stack: its own pcscd (foreground) with the virtual
# reader driver and a virtual card on the loopback address. Everything started here is stopped on exit.
#
#   run_smoke.sh <test program> [arguments...]
#
# As root the run gets a private mount namespace with its own /run/pcscd, so it neither disturbs nor
# depends on a pcscd of the machine. Otherwise it needs the machine's pcscd to be stopped.
# Needs: pcscd, Debian's vsmartcard-vpcd (the virtual reader driver), python3.
set -u
here=$(cd "$(dirname "$0")" && pwd)
driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
socket_dir=/run/pcscd

if [ "${SMARTCARD_SMOKE_INNER:-0}" != 1 ]; then
  export SMARTCARD_SMOKE_INNER=1
  if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
    exec unshare -m --propagation private env SMARTCARD_SMOKE_PRIVATE=1 "$0" "$@"
  fi
fi

for need in pcscd python3; do
  command -v "$need" >/dev/null || { echo "smoke: $need is not installed" >&2; exit 1; }
done
[ -e "$driver" ] || { echo "smoke: the virtual reader driver ($driver, package vsmartcard-vpcd) is missing" >&2; exit 1; }

if [ "${SMARTCARD_SMOKE_PRIVATE:-0}" = 1 ]; then
  mkdir -p "$socket_dir" && mount -t tmpfs -o mode=0755 tmpfs "$socket_dir" ||
    { echo "smoke: cannot mount a private $socket_dir" >&2; exit 1; }
elif [ -S "$socket_dir/pcscd.comm" ]; then
  echo "smoke: a pcscd of the machine is running; stop it or run as root for a private one" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/smartcard-smoke.XXXXXX")
pcscd_pid=
card_pid=
cleanup() {
  [ -n "$card_pid" ] && kill "$card_pid" 2>/dev/null
  [ -n "$pcscd_pid" ] && kill "$pcscd_pid" 2>/dev/null
  [ -n "$card_pid" ] && wait "$card_pid" 2>/dev/null
  [ -n "$pcscd_pid" ] && wait "$pcscd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Two free neighbouring ports: the driver serves two readers, the second one stays empty.
port=$(python3 - <<'PY'
import socket
for _ in range(200):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close()
    if p >= 65535: continue
    t = socket.socket()
    try:
        t.bind(("127.0.0.1", p + 1)); t.close(); print(p); break
    except OSError:
        t.close()
PY
)
[ -n "$port" ] || { echo "smoke: no free port" >&2; exit 1; }

mkdir "$work/conf"
cat > "$work/conf/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:$port
LIBPATH      $driver
CHANNELID    $port
CONF

pcscd -f -c "$work/conf" > "$work/pcscd.log" 2>&1 &
pcscd_pid=$!
for _ in $(seq 100); do
  [ -S "$socket_dir/pcscd.comm" ] && break
  kill -0 "$pcscd_pid" 2>/dev/null || break
  sleep 0.1
done
if ! [ -S "$socket_dir/pcscd.comm" ]; then
  echo "smoke: pcscd did not start:" >&2
  cat "$work/pcscd.log" >&2
  exit 1
fi

python3 "$here/virtual_card.py" --port "$port" --applet Java --serial 1122334455667788 > "$work/card.log" 2>&1 &
card_pid=$!

"$@"
rc=$?
if [ $rc != 0 ]; then
  echo "--- pcscd log" >&2; tail -40 "$work/pcscd.log" >&2
  echo "--- virtual card log" >&2; cat "$work/card.log" >&2
fi
exit $rc
