#!/usr/bin/env bash
# Installs the package into a throw-away Debian 12 system with apt, starts the launcher there
# through its menu entry, removes the package and checks that the player's data stayed.
# Needs root and the Debian mirror: debootstrap makes the system in a folder, and apt fetches
# some 460 packages (300 MB) into it, ten minutes or more. That is too slow and too dependent on
# the mirror for the test command, which checks the package without installing it
# (check-package.sh and the package suite); run this one before a release.
# Usage: tests/support/desktop-session.sh tests/package/clean-system-check.sh <package.deb>
set -euo pipefail
deb="$(realpath "$1")"
[ -n "${DISPLAY:-}" ] || { echo "needs a display: run it under tests/support/desktop-session.sh" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, chroot)" >&2; exit 2; }
for tool in debootstrap xwininfo; do
  command -v "$tool" >/dev/null || { apt-get update -q && apt-get install -y -q --no-install-recommends debootstrap x11-utils; }
done

system="$(mktemp -d /var/tmp/kyv-debian12-XXXXXX)"
mounted=()
end_system_processes() {  # signal: every process running inside the system, and only those
  for process in /proc/[0-9]*; do
    if [ "$(readlink "$process/root" 2>/dev/null)" = "$system" ]; then kill "-$1" "${process#/proc/}" 2>/dev/null || true; fi
  done
}
cleanup() {
  end_system_processes KILL
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
  # Never remove through a mount that is still there (the display's socket folder, say).
  if grep -q " $system[/ ]" /proc/mounts; then
    echo "left $system: still mounted" >&2
  else
    rm -rf --one-file-system "$system"
  fi
}
trap cleanup EXIT
bind() {  # host folder -> the same folder in the system
  mkdir -p "$system$1"
  mount --bind "$1" "$system$1"
  mounted+=("$system$1")
}
in_system() { chroot "$system" "$@"; }

echo "== a fresh Debian 12"
debootstrap --variant=minbase bookworm "$system" http://deb.debian.org/debian >/dev/null
# The system's root is a mount point of its own, as on a real machine: WebKit's sandbox
# (bubblewrap) needs that, and /proc and /sys.
mount --bind "$system" "$system"
mounted+=("$system")
mount -t proc proc "$system/proc"
mounted+=("$system/proc")
bind /dev
bind /dev/shm
bind /sys
bind /tmp/.X11-unix

echo "== apt install ./$(basename "$deb")"
cp "$deb" "$system/tmp/"
in_system apt-get update -q >/dev/null
DEBIAN_FRONTEND=noninteractive in_system apt-get install -y -q -o Dpkg::Options::=--force-unsafe-io \
  "/tmp/$(basename "$deb")" >"$system/tmp/install.log" || { tail -n 30 "$system/tmp/install.log"; exit 1; }
grep -E 'newly installed' "$system/tmp/install.log"

entry="$(in_system sh -c 'ls /usr/share/applications/*.launcher.desktop' | head -n 1)"
command_line="$(sed -n 's/^Exec=//p' "$system$entry")"
echo "== start from $entry: $command_line"
home=/home/player
data="$home/.local/share/KYV TALMA Launcher"
mkdir -p "$system$home" "$system/run/player"
chmod 700 "$system/run/player"
if [ -n "${XAUTHORITY:-}" ]; then cp "$XAUTHORITY" "$system/tmp/Xauthority"; fi
# The player's session: its own bus and an unlocked keyring, as a desktop login gives.
in_system env -i HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY=/tmp/Xauthority XDG_RUNTIME_DIR=/run/player \
  PATH=/usr/bin:/bin LANG=C.UTF-8 dbus-run-session -- sh -c \
  'echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec '"$command_line" \
  >"$system/tmp/launcher.out" 2>&1 &
session=$!
window=""
for _ in $(seq 1 120); do
  window="$(xwininfo -root -tree | grep '"KYV TALMA Launcher"' || true)"
  [ -n "$window" ] && [ -f "$system$data/logs/launcher.log" ] && break
  sleep 1
done
end_system_processes TERM
wait "$session" || true
[ -n "$window" ] || { cat "$system/tmp/launcher.out"; echo "FAILED: no launcher window"; exit 1; }
echo "window: $window"
[ -f "$system$data/logs/launcher.log" ] || { echo "FAILED: no data folder in $data"; exit 1; }

echo "== apt purge kyv-talma-launcher"
mkdir -p "$system$data/instance/saves/world"
echo kept >"$system$data/instance/saves/world/level.dat"
keyrings="$(cd "$system$home/.local/share/keyrings" && md5sum ./*)"
DEBIAN_FRONTEND=noninteractive in_system apt-get purge -y -q kyv-talma-launcher >/dev/null
[ ! -e "$system/usr/bin/kyv-talma-launcher" ] || { echo "FAILED: the program is still there"; exit 1; }
[ "$(cat "$system$data/instance/saves/world/level.dat")" = kept ] || { echo "FAILED: the game folder changed"; exit 1; }
[ -f "$system$data/logs/launcher.log" ] || { echo "FAILED: the data folder changed"; exit 1; }
[ "$(cd "$system$home/.local/share/keyrings" && md5sum ./*)" = "$keyrings" ] || { echo "FAILED: the keyring changed"; exit 1; }
echo "clean Debian 12: installed, started, removed; data folder, game folder and keyring kept"
