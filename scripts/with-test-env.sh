#!/usr/bin/env bash
# Runs a command with the servers the tests need, all private and on loopback:
#   Xvfb (DISPLAY), a PulseAudio daemon with a null sink (PULSE_SERVER, sink "kwtest"),
#   Icecast on 127.0.0.1 (KW_ICECAST_PORT, KW_ICECAST_SOURCE_PASSWORD, KW_ICECAST_ADMIN_PASSWORD).
# Only the processes started here are stopped afterwards.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/kwtest.XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local deadline=$((SECONDS + $1)) what="$2"; shift 2
  until "$@" >/dev/null 2>&1; do
    if (( SECONDS >= deadline )); then echo "test-env: $what did not come up" >&2; return 1; fi
    sleep 0.1
  done
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- No session bus but the tests' own -------------------------------------
# Tests that need D-Bus start a private bus; nothing reaches the user's session.
export DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# --- X server -------------------------------------------------------------
display=""
for n in $(seq 91 140); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
  display=":$n"; break
done
Xvfb "$display" -screen 0 1280x1024x24 -dpi 96 -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display"
wait_for 20 "Xvfb" xdpyinfo || exit 1
# GTK reads the resolution from the X resources.
echo "Xft.dpi: 96" | xrdb -merge

# --- PulseAudio with a null sink -----------------------------------------
mkdir -p "$work/pulse"
export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse" HOME="${HOME:-$work}"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=yes --use-pid-file=no \
  -L "module-null-sink sink_name=kwtest rate=44100" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
  -L "module-always-sink" >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
wait_for 20 "PulseAudio" pactl info || { cat "$work/pulse.log" >&2; exit 1; }
pactl set-default-sink kwtest >/dev/null 2>&1

# --- Icecast on loopback --------------------------------------------------
port="$(free_port)"
source_pw="src-$RANDOM$RANDOM"; admin_pw="adm-$RANDOM$RANDOM"
mkdir -p "$work/icecast/log"
sed -e "s|@PORT@|$port|g" -e "s|@SOURCE_PW@|$source_pw|g" -e "s|@ADMIN_PW@|$admin_pw|g" \
    -e "s|@LOGDIR@|$work/icecast/log|g" -e "s|@WEBROOT@|/usr/share/icecast2/web|g" \
    -e "s|@ADMINROOT@|/usr/share/icecast2/admin|g" \
    "$here/icecast-test.xml.in" >"$work/icecast/icecast.xml"
icecast_cmd=(icecast2 -c "$work/icecast/icecast.xml")
if [[ $(id -u) -eq 0 ]]; then
  chown -R icecast2 "$work/icecast" 2>/dev/null
  icecast_cmd=(setpriv --reuid=icecast2 --regid=icecast --init-groups "${icecast_cmd[@]}")
fi
"${icecast_cmd[@]}" >"$work/icecast.out" 2>&1 &
pids+=($!)
wait_for 20 "Icecast" curl -sf "http://127.0.0.1:$port/status-json.xsl" || { cat "$work/icecast.out" "$work/icecast/log/"* >&2; exit 1; }
export KW_ICECAST_PORT="$port" KW_ICECAST_SOURCE_PASSWORD="$source_pw" KW_ICECAST_ADMIN_PASSWORD="$admin_pw"
export KW_TEST_ENV=1

"$@"
