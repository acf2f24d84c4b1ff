#!/usr/bin/env bash
# Installs the package into a throw-away Debian 12 system with apt and uses it there as a player
# would, as a normal user: starts the launcher through its menu entry and looks at its window,
# signs in through the launcher's own bridge (against a local stand-in of the server's account
# service, so the player's keyring gets the launcher's real entry), removes the package and checks
# that the game folder, the data folder and the keyring entry stayed.
# Needs root and the Debian mirror: debootstrap makes the system in a folder, and apt fetches some
# 460 packages (300 MB) into it, ten minutes or more. That is too slow and too dependent on the
# mirror for the test command, which checks the package without installing it (check-package.sh
# and the package suite); run this one before a release.
# The player's programs run inside the system entered with pivot_root in a private mount and
# network namespace: a plain chroot keeps an unprivileged user from making the user namespace
# that WebKit's sandbox (bubblewrap) needs, and the private network holds the stand-in service
# under the deployment's real host name.
# The sign-in drives the launcher through WebKitWebDriver, which the program of a package for
# players refuses: check the package made for the tests (package.sh <build folder> --for-tests, as
# the package check makes it in build/release), with the deployment's values.
# Usage: tests/support/desktop-session.sh tests/package/clean-system-check.sh <package.deb>
set -euo pipefail
deb="$(realpath "$1")"
[ -n "${DISPLAY:-}" ] || { echo "needs a display: run it under tests/support/desktop-session.sh" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, mounts, namespaces)" >&2; exit 2; }
# Only what is missing: naming an installed package to apt would upgrade it on the host.
missing=()
for tool_package in debootstrap:debootstrap xwininfo:x11-utils xwd:x11-apps openssl:openssl; do
  command -v "${tool_package%%:*}" >/dev/null || missing+=("${tool_package#*:}")
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

name=kyv-talma-launcher
program="$(mktemp -d)"
dpkg-deb -x "$deb" "$program"
if ! env -i HOME="$program" PATH=/usr/bin:/bin "$program/usr/games/$name" --automation --version >/dev/null 2>&1; then
  rm -rf "$program"
  echo "the program of $deb refuses --automation: check a package made with package.sh --for-tests" >&2
  exit 2
fi
rm -rf "$program"
app_id="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./usr/share/applications/\(.*\)\.desktop$|\1|p')"
web_host="$(dpkg-deb -f "$deb" Homepage | sed 's|^https://||; s|/.*||')"
player=player
home=/home/$player
data="$home/.local/share/KYV TALMA Launcher"
token="clean-system-session-$$"

system="$(mktemp -d /var/tmp/kyv-debian12-XXXXXX)"
chmod 0755 "$system"  # the system's root, which the player must be able to enter
mounted=()
end_system_processes() {  # signal: every process running in the system (chroot or the player's), and only those
  for process in /proc/[0-9]*; do
    if [ "$(readlink "$process/root" 2>/dev/null)" = "$system" ] ||
      grep -qzx "KYV_CLEAN_SYSTEM=$system" "$process/environ" 2>/dev/null; then
      kill "-$1" "${process#/proc/}" 2>/dev/null || true
    fi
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
fail() {
  echo "FAILED: $*"
  exit 1
}

# A command line run in the system by the player, in a session as a desktop login gives: its own
# bus, its login keyring, unlocked, and Debian's PATH for a user, which holds /usr/games. With "--service", the stand-in account service runs beside
# it (as root, on port 443 of the private network). The player's processes carry KYV_CLEAN_SYSTEM
# so that they can be found and ended.
as_player() {
  local service=0
  if [ "$1" = --service ]; then service=1; shift; fi
  KYV_CLEAN_SYSTEM="$system" unshare --mount --net --propagation private -- /bin/bash -c '
    set -e
    ip link set lo up
    cd "$KYV_CLEAN_SYSTEM"
    pivot_root . .host
    cd /
    umount -l /.host
    if [ "$1" = 1 ]; then
      socat OPENSSL-LISTEN:443,reuseaddr,fork,cert=/etc/kyv-check/server.pem,verify=0 EXEC:/etc/kyv-check/answer.sh \
        2>/tmp/service.log &
    fi
    exec setpriv --reuid='"$player"' --regid='"$player"' --init-groups \
      env -i HOME='"$home"' DISPLAY="$DISPLAY" XAUTHORITY=/tmp/Xauthority XDG_RUNTIME_DIR=/run/player \
        PATH=/usr/bin:/bin:/usr/games LANG=C.UTF-8 KYV_CLEAN_SYSTEM="$KYV_CLEAN_SYSTEM" \
        dbus-run-session -- /bin/bash -c "echo \"\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; $2"
  ' _ "$service" "$1"
}

echo "== a fresh Debian 12"
debootstrap --variant=minbase bookworm "$system" http://deb.debian.org/debian >/dev/null
# The system's root is a mount point of its own, as on a real machine: pivot_root needs that,
# and WebKit's sandbox needs /proc and /sys.
mount --bind "$system" "$system"
mounted+=("$system")
mount -t proc proc "$system/proc"
mounted+=("$system/proc")
bind /dev
bind /dev/shm
bind /sys
bind /tmp/.X11-unix
mkdir -p "$system/.host"

echo "== apt install ./$(basename "$deb")"
cp "$deb" "$system/tmp/"
in_system apt-get update -q >/dev/null
DEBIAN_FRONTEND=noninteractive in_system apt-get install -y -q -o Dpkg::Options::=--force-unsafe-io \
  "/tmp/$(basename "$deb")" >"$system/tmp/install.log" || { tail -n 30 "$system/tmp/install.log"; exit 1; }
grep -E 'newly installed' "$system/tmp/install.log"
# The program reads the system's trusted roots itself: the package brings them.
in_system dpkg-query -W -f='${Status}\n' ca-certificates | grep -q 'install ok installed' ||
  fail "ca-certificates did not come with the package"

in_system useradd --create-home --shell /bin/bash "$player"
mkdir -p "$system/run/player"
in_system chown "$player:" /run/player
chmod 700 "$system/run/player"
if [ -n "${XAUTHORITY:-}" ]; then install -m 0644 "$XAUTHORITY" "$system/tmp/Xauthority"; fi

entry="/usr/share/applications/$app_id.desktop"
command_line="$(sed -n 's/^Exec=//p' "$system$entry")"
echo "== the player starts $entry: $command_line"
as_player "exec $command_line" >"$system/tmp/launcher.out" 2>&1 &
session=$!
window=""
colours=0
for _ in $(seq 1 120); do
  window="$(xwininfo -root -tree | grep '"KYV TALMA Launcher"' | grep -v ' 1x1+' | head -n 1 || true)"
  if [ -n "$window" ]; then
    read -r width height < <(awk '{ split($(NF-1), size, "[x+]"); print size[1], size[2] }' <<<"$window")
    # The page drew when the window holds more than the background: text and its anti-aliasing.
    colours="$(xwd -silent -id "$(awk '{ print $1 }' <<<"$window")" | tail -c $((width * height * 4)) |
      od -An -v -tx4 -w4 | sort -u | wc -l)"
    [ "$colours" -gt 16 ] && [ -f "$system$data/logs/launcher.log" ] && break
  fi
  sleep 1
done
end_system_processes TERM
wait "$session" || true
[ -n "$window" ] || { cat "$system/tmp/launcher.out"; fail "no launcher window"; }
echo "window: $window, $colours colours"
[ "$colours" -gt 16 ] || { cat "$system/tmp/launcher.out"; fail "the window shows nothing of the page"; }
[ -f "$system$data/logs/launcher.log" ] || fail "no data folder in $data"
[ "$(in_system stat -c %U "$data")" = "$player" ] || fail "the data folder is not the player's"

echo "== the player signs in through the launcher"
# Tools of this check only, installed once the package has shown that it runs without them.
DEBIAN_FRONTEND=noninteractive in_system apt-get install -y -q --no-install-recommends \
  webkit2gtk-driver curl jq libsecret-tools socat >/dev/null
# The stand-in account service: the deployment's host name, a certificate from a CA of this run
# that the system trusts, and one answer to the sign-in.
mkdir -p "$system/etc/kyv-check"
(
  cd "$system/etc/kyv-check"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=KYV clean-system check CA" \
    -keyout ca.key -out ca.crt 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$web_host" -keyout server.key -out server.csr 2>/dev/null
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out server.crt \
    -extfile <(printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$web_host") 2>/dev/null
  cat server.key server.crt >server.pem
)
cp "$system/etc/kyv-check/ca.crt" "$system/usr/local/share/ca-certificates/kyv-clean-system-check.crt"
in_system update-ca-certificates >/dev/null
echo "127.0.0.1 $web_host" >>"$system/etc/hosts"
cat >"$system/etc/kyv-check/answer.sh" <<EOF
#!/bin/bash
# One HTTP/1.1 exchange: the sign-in answers a session, anything else is not found.
read -r method target _
length=0
while read -r line && line="\${line%\$'\r'}" && [ -n "\$line" ]; do
  case "\${line,,}" in content-length:*) length="\${line#*:}"; length="\${length// /}" ;; esac
done
head -c "\$length" >/dev/null
if [ "\$method \$target" = "POST /api/v1/auth/login" ]; then
  status="200 OK"
  body='{"sessionToken":"$token","account":{"username":"Steve","uuid":"clean-system"}}'
else
  status="404 Not Found"
  body='{}'
fi
printf 'HTTP/1.1 %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "\$status" "\${#body}" "\$body"
EOF
chmod 0755 "$system/etc/kyv-check/answer.sh"

# The player's session drives the launcher through WebKitWebDriver: the page's bridge answers
# bootstrap (the page runs) and signs in (the launcher stores its session in the keyring).
cat >"$system/tmp/sign-in.sh" <<'EOF'
set -u
driver=http://127.0.0.1:4444
WebKitWebDriver --port=4444 >/tmp/driver.log 2>&1 &
for _ in $(seq 1 50); do curl -sf "$driver/status" >/dev/null && break; sleep 0.2; done
session="$(curl -sf -X POST "$driver/session" -H 'Content-Type: application/json' -d '{"capabilities":{"alwaysMatch":
  {"webkitgtk:browserOptions":{"binary":"/usr/games/kyv-talma-launcher","args":["--automation"]}}}}' | jq -r .value.sessionId)"
[ -n "$session" ] && [ "$session" != null ] || { echo "no WebDriver session"; cat /tmp/driver.log; exit 1; }
script() {  # kind (sync|async), script -> the script's value as JSON
  curl -sf -X POST "$driver/session/$session/execute/$1" -H 'Content-Type: application/json' \
    -d "$(jq -n --arg script "$2" '{script: $script, args: []}')" | jq -c .value
}
bridge() {  # a call of the page's bridge, settled into {ok, value} or {ok: false, error}
  script async "const done = arguments[arguments.length - 1];
    window.__KYV_SHELL__.invoke($1).then((value) => done({ok: true, value}), (error) => done({ok: false, error}));"
}
for _ in $(seq 1 100); do
  [ "$(script sync "return document.readyState === 'complete' && !!window.__KYV_SHELL__;")" = true ] && break
  sleep 0.2
done
echo "bootstrap: $(bridge "'bootstrap'" | jq -c '{ok, configured: .value.config.minecraftVersion, error}')"
echo "sign-in: $(bridge "'login_kyv', {username: 'Steve', password: 'correct horse', otp: null}" | jq -c '{ok, value, error}')"
curl -sf -X DELETE "$driver/session/$session" >/dev/null
EOF
as_player --service "bash /tmp/sign-in.sh; secret-tool lookup service '$app_id' account kyv-session; echo" \
  >"$system/tmp/sign-in.out" 2>&1 || true
cat "$system/tmp/sign-in.out"
grep -q '^bootstrap: {"ok":true,"configured":"1.21.1"' "$system/tmp/sign-in.out" || fail "the page's bridge did not answer bootstrap"
grep -q '^sign-in: {"ok":true,"value":{' "$system/tmp/sign-in.out" || fail "the sign-in through the launcher failed"
grep -qx "$token" "$system/tmp/sign-in.out" || fail "the keyring holds no session after the sign-in"

echo "== apt purge $name"
mkdir -p "$system$data/instance/saves/world"
echo kept >"$system$data/instance/saves/world/level.dat"
DEBIAN_FRONTEND=noninteractive in_system apt-get purge -y -q "$name" >/dev/null
[ ! -e "$system/usr/games/$name" ] || fail "the program is still there"
[ "$(cat "$system$data/instance/saves/world/level.dat")" = kept ] || fail "the game folder changed"
[ -f "$system$data/logs/launcher.log" ] && [ -f "$system$data/account.json" ] || fail "the data folder changed"
# The player's next session still finds the launcher's entry in the keyring.
found="$(as_player "secret-tool lookup service '$app_id' account kyv-session" 2>/dev/null || true)"
[ "$found" = "$token" ] || fail "the keyring entry is gone after the removal (found '$found')"
echo "clean Debian 12: installed, started by the player (page drawn), signed in, removed; game folder, data folder and keyring entry kept"
