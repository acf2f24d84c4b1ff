#!/usr/bin/env bash
# Builds the Debian package kyv-talma-launcher_<version>_amd64.deb from a release build of the
# program: the program, its menu entry, icons, AppStream metadata, manual page and notices.
# Usage: scripts/package.sh [build folder]
#   Without a folder it sets up the machine, builds the program alone (scripts/build.sh app) and
#   packages build/app; with one (build/release, say) it packages the program built there.
# The package is written into the build folder; its path is the last line printed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
umask 022

if [ "$#" -ge 1 ]; then
  build="$(cd "$1" && pwd)"
  cmake --build "$build" --target kyv-talma-launcher -j "${KYV_BUILD_JOBS:-$(nproc)}" >&2
else
  "$here/scripts/setup.sh" >&2
  "$here/scripts/build.sh" app >&2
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

# The version is the one the program was built with (from frontend/package.json).
version="$(cached CMAKE_PROJECT_VERSION)"
app_id="$(cached KYV_APP_IDENTIFIER)"
web_host="$(cached KYV_SERVER_WEB_HOST)"
name="kyv-talma-launcher"
product="KYV TALMA Launcher"
summary="Secure Minecraft launcher for KYV TALMA"
maintainer_mail="launcher@$web_host"
homepage="https://$web_host"
# GTK names the window's X11 class after the program name, first letter upper-cased.
wm_class="K${name#k}"
program="$build/$name"
[ -x "$program" ] || { echo "package.sh: no program at $program" >&2; exit 1; }
[ -n "$version" ] && [ -n "$app_id" ] || { echo "package.sh: version or identifier missing in $build" >&2; exit 1; }

# One date for everything dated in the package: the last commit's, when there is one.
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
    -e "s|@SUMMARY@|$summary|g" -e "s|@HOMEPAGE@|$homepage|g" -e "s|@WM_CLASS@|$wm_class|g" \
    -e "s|@MAINTAINER_MAIL@|$maintainer_mail|g" \
    -e "s|@DATE@|$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)|g" "$1"
}

install -D -m 0755 "$program" "$root/usr/bin/$name"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/$name"

share="$root/usr/share"
install -d "$share/applications" "$share/metainfo" "$share/man/man1" "$share/doc/$name"
fill "$here/packaging/launcher.desktop.in" >"$share/applications/$app_id.desktop"
fill "$here/packaging/launcher.metainfo.xml.in" >"$share/metainfo/$app_id.metainfo.xml"
fill "$here/packaging/$name.1.in" | gzip -9n >"$share/man/man1/$name.1.gz"

# icons/NxN.png goes to the theme's NxN folder, icons/NxN@2x.png to NxN@2.
for icon in "$here"/icons/*.png; do
  size="$(basename "$icon" .png)"
  size="${size%x}"
  install -D -m 0644 "$icon" "$share/icons/hicolor/$size/apps/$app_id.png"
done

# The notices of what the page is built from: its production dependencies with their licenses.
if ! dependencies="$(cd "$here/frontend" && npm ls --omit=dev --all --parseable)"; then
  echo "package.sh: the page's dependencies differ from frontend/package-lock.json: run scripts/setup.sh" >&2
  exit 1
fi
{
  fill "$here/packaging/copyright.in"
  sed 1d <<<"$dependencies" | grep -v "/@types/" | sort -u |
    while read -r dependency; do
      node -e 'const p = require(process.argv[1] + "/package.json");
               console.log(`\n-- ${p.name} ${p.version} (${p.license}) --\n`);' "$dependency"
      license="$(find "$dependency" -maxdepth 1 -type f -iregex '.*/\(licen[cs]e\|copying\)\(\.md\|\.txt\)?' | head -1)"
      if [ -n "$license" ]; then sed 's/[[:space:]]*$//' "$license"; else echo "(no license file shipped)"; fi
    done
} >"$share/doc/$name/copyright"

cat >"$work/changelog" <<EOF
$name ($version) stable; urgency=medium

  * Release $version.

 -- KYV TALMA <$maintainer_mail>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
EOF
gzip -9n <"$work/changelog" >"$share/doc/$name/changelog.gz"

# Dependencies: the libraries the program links, found by dpkg-shlibdeps, and the Secret Service
# that keeps the sign-in tokens.
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$name" "$name" >"$work/debian/control"
shlibs="$(cd "$work" && dpkg-shlibdeps -O "root/usr/bin/$name" | sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }

installed_size="$(du -s -k --apparent-size --exclude=DEBIAN "$root" | cut -f1)"
cat >"$root/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: amd64
Maintainer: KYV TALMA <$maintainer_mail>
Installed-Size: $installed_size
Depends: $shlibs, gnome-keyring | org.freedesktop.secrets
Section: misc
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
chmod 0755 "$root/usr/bin/$name"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb="$build/${name}_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
