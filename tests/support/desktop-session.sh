#!/usr/bin/env bash
# Runs a command inside a throw-away desktop: an Xvfb display, a private session bus, an unlocked
# keyring, and temporary HOME/XDG folders, so no test ever touches the real ones.
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
root="$(mktemp -d /tmp/kyv-desktop-XXXXXX)"
cleanup() {
  # The keyring daemon forks away from the bus session: end every process started for this
  # desktop (recognised by its runtime folder), and only those.
  for env_file in /proc/[0-9]*/environ; do
    if grep -qzx "XDG_RUNTIME_DIR=$root/run" "$env_file" 2>/dev/null; then
      pid="${env_file#/proc/}"
      kill "${pid%/environ}" 2>/dev/null || true
    fi
  done
  rm -rf "$root"
}
trap cleanup EXIT
export HOME="$root/home"
export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
# The display: Xvfb picks a free display number itself and names it once it is ready
# (-displayfd), so desktops started side by side never race for one. Only holders of this
# session's cookie may connect; the cookie's entry names no display, so it fits whichever one.
export XAUTHORITY="$root/Xauthority"
: >"$XAUTHORITY"
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" | xauth -q -f "$XAUTHORITY" nmerge -
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1920x1080x24 3>"$root/display" 2>"$root/xvfb.log" &
until [ -s "$root/display" ]; do
  if ! kill -0 "$!" 2>/dev/null; then
    cat "$root/xvfb.log" >&2
    exit 1
  fi
  sleep 0.02
done
export DISPLAY=":$(cat "$root/display")"
# A lone newline is the empty password that creates and unlocks the login keyring
# ("echo -n" leaves it locked and every store fails).
dbus-run-session -- bash -c 'echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' _ "$@"
