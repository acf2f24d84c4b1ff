#!/usr/bin/env bash
# Builds the Debian package kyv-talma-launcher_<version>_amd64.deb from a release build of the
# program: the program, its menu entry, icons, AppStream metadata, manual page and notices.
# Usage: scripts/package.sh [build folder [--for-tests]] [-DKYV_<deployment value>=<value> ...]
#   Without a folder it sets up the machine, builds the program alone (scripts/build.sh app) and
#   packages build/app; with one (build/release, say) it packages the program built there.
#   A program that accepts the window tests' switch --automation (a build with the tests,
#   KYV_AUTOMATION) is packaged only with --for-tests: the package check's own package.
#   The deployment's values are CMake cache variables (cmake/deployment.cmake): KYV_SERVER_WEB_HOST,
#   KYV_SERVER_GAME_ADDRESS, KYV_MICROSOFT_CLIENT_ID, KYV_NEOFORGE_INSTALLER_SHA256 and
#   KYV_APP_IDENTIFIER. Given here, they are
#   set in the build folder's cache before the program is built; a build folder keeps them.
# The package is written into the build folder; its path is the last line printed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
umask 022

build=""
for_tests=0
deployment=()
for arg in "$@"; do
  case "$arg" in
    --for-tests) for_tests=1 ;;
    -DKYV_SERVER_WEB_HOST=* | -DKYV_SERVER_GAME_ADDRESS=* | -DKYV_MICROSOFT_CLIENT_ID=* | \
      -DKYV_NEOFORGE_INSTALLER_SHA256=* | -DKYV_APP_IDENTIFIER=*)
      deployment+=("$arg") ;;
    -*) echo "package.sh: $arg is not a deployment value (see the usage at the top of $0)" >&2; exit 2 ;;
    *)
      [ -z "$build" ] || { echo "package.sh: one build folder at most" >&2; exit 2; }
      build="$arg" ;;
  esac
done

if [ -n "$build" ]; then
  build="$(cd "$build" && pwd)"
  if [ "${#deployment[@]}" -gt 0 ]; then cmake -S "$here" -B "$build" "${deployment[@]}" >&2; fi
  cmake --build "$build" --target kyv-talma-launcher -j "${KYV_BUILD_JOBS:-$(nproc)}" >&2
else
  "$here/scripts/setup.sh" >&2
  "$here/scripts/build.sh" app "${deployment[@]}" >&2
  build="$here/build/app"
fi

cached() {  # a value of the build's CMake cache
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
case "$(cached CMAKE_BUILD_TYPE)" in
  Release | RelWithDebInfo | MinSizeRel) ;;
  *) echo "package.sh: $build is not a release build" >&2; exit 1 ;;
esac
if [ "$(cached KYV_SANITIZE)" = ON ]; then
  echo "package.sh: $build is a sanitizer build" >&2
  exit 1
fi
if [ "$(cached KYV_AUTOMATION)" = ON ] && [ "$for_tests" -eq 0 ]; then
  echo "package.sh: the program of $build accepts the window tests' switch --automation; a package for" \
    "players comes from a build without it (scripts/package.sh with no folder), one for the tests with --for-tests" >&2
  exit 1
fi

# The version is the one the program was built with (from frontend/package.json).
version="$(cached CMAKE_PROJECT_VERSION)"
app_id="$(cached KYV_APP_IDENTIFIER)"
web_host="$(cached KYV_SERVER_WEB_HOST)"
name="kyv-talma-launcher"
product="KYV TALMA Launcher"
summary="Secure Minecraft launcher for KYV TALMA"
summary_ru="Безопасный лаунчер Minecraft для KYV TALMA"
maintainer_mail="launcher@$web_host"
homepage="https://$web_host"
# GTK names the window's X11 class after the program name, first letter upper-cased.
wm_class="K${name#k}"
program="$build/$name"
[ -x "$program" ] || { echo "package.sh: no program at $program" >&2; exit 1; }
[ -n "$version" ] && [ -n "$app_id" ] || { echo "package.sh: version or identifier missing in $build" >&2; exit 1; }
if [[ "$web_host" == *.example ]] || [ "$(cached KYV_MICROSOFT_CLIENT_ID)" = 00000000-0000-0000-0000-000000000000 ]; then
  echo "package.sh: note: $build holds the placeholder deployment ($web_host, Microsoft client id" \
    "$(cached KYV_MICROSOFT_CLIENT_ID)); a package for players needs the real values (README.md)" >&2
fi
if [ -z "$(cached KYV_NEOFORGE_INSTALLER_SHA256)" ]; then
  echo "package.sh: note: $build pins no mod loader installer (KYV_NEOFORGE_INSTALLER_SHA256): its launcher" \
    "installs the mod loader only where \"launcher.config.json\" names the installer's digest (README.md)" >&2
fi

# The changelog and the AppStream metadata each describe this release: a version without its
# entry in both is not packaged. The changelog's entry dates the release for the manual page and
# the metadata.
release_of_changelog="$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$here/packaging/changelog")"
if [ "$release_of_changelog" != "$version" ] || ! grep -q "<release version=\"$version\"" "$here/packaging/launcher.metainfo.xml.in"; then
  echo "package.sh: packaging/changelog and packaging/launcher.metainfo.xml.in need an entry for $version" >&2
  exit 1
fi
changelog_date="$(sed -n '0,/^ -- /s/^ -- .*>  //p' "$here/packaging/changelog")"
if [ -z "$changelog_date" ] || ! release_date="$(date -u -d "$changelog_date" +%F)"; then
  echo "package.sh: the first entry of packaging/changelog has no date" >&2
  exit 1
fi

# One date for every file of the package: the last commit's, when there is one.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH

work="$build/package"
root="$work/root"
rm -rf "$work"
mkdir -p "$root/DEBIAN" "$work/debian"

fill() {  # a template, with the package's values put in
  sed -e "s|@VERSION@|$version|g" -e "s|@APP_ID@|$app_id|g" -e "s|@PRODUCT_NAME@|$product|g" \
    -e "s|@SUMMARY@|$summary|g" -e "s|@SUMMARY_RU@|$summary_ru|g" -e "s|@HOMEPAGE@|$homepage|g" \
    -e "s|@WM_CLASS@|$wm_class|g" -e "s|@MAINTAINER_MAIL@|$maintainer_mail|g" -e "s|@RELEASE_DATE@|$release_date|g" "$1"
}

# A game launcher is in Debian's section games: its program in /usr/games, its manual page in
# section 6.
install -D -m 0755 "$program" "$root/usr/games/$name"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/games/$name"

share="$root/usr/share"
install -d "$share/applications" "$share/metainfo" "$share/man/man6" "$share/doc/$name"
fill "$here/packaging/launcher.desktop.in" >"$share/applications/$app_id.desktop"
fill "$here/packaging/launcher.metainfo.xml.in" >"$share/metainfo/$app_id.metainfo.xml"
fill "$here/packaging/$name.6.in" | gzip -9n >"$share/man/man6/$name.6.gz"

# icons/NxN.png goes to the theme's NxN folder, icons/NxN@2x.png to NxN@2.
for icon in "$here"/icons/*.png; do
  size="$(basename "$icon" .png)"
  size="${size%x}"
  install -D -m 0644 "$icon" "$share/icons/hicolor/$size/apps/$app_id.png"
done

# The machine-readable copyright file: the launcher's own part and the C++ libraries compiled into
# it (the template), then every npm package and font the page build puts into the program.
if ! (cd "$here/frontend" && npm ls --all >/dev/null); then
  echo "package.sh: the page's dependencies differ from frontend/package-lock.json: run scripts/setup.sh" >&2
  exit 1
fi
page_notices="$(node "$here/packaging/copyright.mjs" "$here/frontend")"
{
  fill "$here/packaging/copyright.in"
  printf '\n%s\n' "$page_notices"
} >"$share/doc/$name/copyright"

fill "$here/packaging/changelog" | gzip -9n >"$share/doc/$name/changelog.gz"

# Dependencies: the libraries the program links, found by dpkg-shlibdeps; the system's trusted
# roots, whose bundle the program reads itself (libcurl's default, from ca-certificates); and the Secret
# Service that keeps the sign-in tokens.
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$name" "$name" >"$work/debian/control"
shlibs="$(cd "$work" && dpkg-shlibdeps -O "root/usr/games/$name" | sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }

installed_size="$(du -s -k --apparent-size --exclude=DEBIAN "$root" | cut -f1)"
cat >"$root/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: amd64
Maintainer: KYV TALMA <$maintainer_mail>
Installed-Size: $installed_size
Depends: $shlibs, ca-certificates, gnome-keyring | org.freedesktop.secrets
Section: games
Priority: optional
Homepage: $homepage
Description: $summary
 The desktop launcher for the players of the KYV TALMA game server. It
 installs and keeps up to date Minecraft: Java Edition with the NeoForge mod
 loader, a Java runtime and the server's modpack, signs the player in and
 starts the game.
EOF
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/games/$name"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb="$build/${name}_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
