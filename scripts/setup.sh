#!/usr/bin/env bash
# Installs everything building, running and testing the launcher needs on Debian 12.
# Idempotent: packages already present are skipped by apt; npm ci runs only when the lock changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# One list, one place. Node.js and npm come with the image: never install Debian's.
packages=(
  cmake ninja-build g++ pkg-config make mold
  libcurl4-openssl-dev libssl-dev openssl curl ca-certificates
  nlohmann-json3-dev libtomlplusplus-dev libarchive-dev libzip-dev zlib1g-dev libxxhash-dev libpcre2-dev libicu-dev locales
  libfmt-dev libhowardhinnant-date-dev brotli libbrotli-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev
  libx11-dev libxtst-dev xvfb xauth dbus gnome-keyring webkit2gtk-driver chromium
  clang-16 libclang-rt-16-dev clang-tidy-16
  zip unzip clang-format nghttp2-client
  dosfstools fusefat
  dpkg-dev lintian desktop-file-utils appstream devscripts python3-debian
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f "$here/frontend/package-lock.json" ]; then
  stamp="$here/frontend/node_modules/.kyv-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/frontend/package-lock.json" "$stamp"; then
    (cd "$here/frontend" && npm ci --no-audit --no-fund)
    cp "$here/frontend/package-lock.json" "$stamp"
  fi
fi
