#!/usr/bin/env bash
# Builds the Debian package from the program of a release build and checks it the way Debian's
# tools and a player's desktop see it. Unpacks it into <unpack folder> for the window tests.
# Usage: check-package.sh <source folder> <build folder> <unpack folder>
set -uo pipefail
source_dir="$1"
build="$2"
unpacked="$3"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

version="$(node -p "require('$source_dir/frontend/package.json').version")"
app_id="$(cached KYV_APP_IDENTIFIER)"
name=kyv-talma-launcher

# This build's program keeps the window tests' switch (they drive the packaged program too), so
# its package is one for the tests; package.sh refuses it as a package for players.
deb="$(bash "$source_dir/scripts/package.sh" "$build" --for-tests | tail -n 1)"
if [ "$deb" != "$build/${name}_${version}_amd64.deb" ] || [ ! -f "$deb" ]; then
  echo "FAILED: package.sh made '$deb', not ${name}_${version}_amd64.deb"
  exit 1
fi
echo "package: $deb"
if [ "$(cached KYV_AUTOMATION)" = ON ]; then
  refusal="$(bash "$source_dir/scripts/package.sh" "$build" 2>&1 >/dev/null)"
  status=$?
  { [ "$status" -eq 1 ] && grep -q -e "--automation" <<<"$refusal" && [ -f "$deb" ]; } ||
    fail "package.sh packaged a program that accepts --automation as one for players (status $status): $refusal"
fi

# Debian's own checks: not even a pedantic tag. Lintian also reads words out of machine code: a
# literal the compiler stores as an 8-byte immediate ("installers" as "installe" and "rs", as one
# build or another inlines it) shows as a misspelling no text of the program holds. Only those
# fragments are let through.
tags="$(lintian --display-info --pedantic --fail-on none --tag-display-limit 0 "$deb")" || fail "lintian did not run"
printf '%s\n' "$tags"
left="$(grep -E '^[EWIPX]: ' <<<"$tags" |
  grep -v -x -E "I: $name: spelling-error-in-binary (installe) [a-z]+ \[usr/games/$name\]")"
[ -z "$left" ] || fail "lintian reports tags"
[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "Section: $(dpkg-deb -f "$deb" Section)"

rm -rf "$unpacked"
mkdir -p "$unpacked"
dpkg-deb -x "$deb" "$unpacked" || fail "dpkg-deb -x"
share="$unpacked/usr/share"
desktop="$share/applications/$app_id.desktop"
metainfo="$share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
# AppStream's pedantic validation finds nothing at all, not even a hint. The placeholder
# identifier of the test deployment alone may draw the hints on the identifier's form (its
# top-level domain "example" is unknown to the validator, and it holds a hyphen): a deployment's
# own identifier may not.
validation="$(appstreamcli validate --no-net --pedantic --explain "$metainfo")" || fail "appstreamcli validate"
echo "$validation"
issues="$(grep -E '^[EWIP]: ' <<<"$validation")"
placeholder_id="$(sed -n 's/^set(KYV_APP_IDENTIFIER "\([^"]*\)".*/\1/p' "$source_dir/cmake/deployment.cmake")"
if [ "$app_id" = "$placeholder_id" ]; then
  issues="$(grep -v -F -e ": cid-maybe-not-rdns $app_id" -e ": cid-contains-hyphen $app_id" <<<"$issues")"
fi
[ -z "$issues" ] || fail "appstreamcli validate --pedantic reports:"$'\n'"$issues"

# Exactly these files, nothing of the source tree or the build besides.
expected="./usr/games/$name
./usr/share/applications/$app_id.desktop
./usr/share/doc/$name/changelog.gz
./usr/share/doc/$name/copyright
./usr/share/icons/hicolor/128x128/apps/$app_id.png
./usr/share/icons/hicolor/128x128@2/apps/$app_id.png
./usr/share/icons/hicolor/32x32/apps/$app_id.png
./usr/share/man/man6/$name.6.gz
./usr/share/metainfo/$app_id.metainfo.xml"
files="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)"
[ "$files" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "package contents:"$'\n'"$files"
# Nothing runs when the package is installed or removed: removing it leaves the player's data
# folder, game folder and keyring entries as they are.
control="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | LC_ALL=C sort | tr '\n' ' ')"
[ "$control" = "./ ./control ./md5sums " ] || fail "control files besides control and md5sums: $control"
[ "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')" = "Package: $name Version: $version Architecture: amd64 " ] ||
  fail "control fields: $(dpkg-deb -f "$deb" Package Version Architecture)"

# Each icon in the theme folder of its pixel size (NxN@2: twice N).
for icon in "$share"/icons/hicolor/*/apps/"$app_id".png; do
  folder="$(basename "$(dirname "$(dirname "$icon")")")"
  side="${folder%%x*}"
  case "$folder" in *@2) side=$((side * 2)) ;; esac
  read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$icon")
  [ "$width $height" = "$side $side" ] || fail "$folder icon is $width x $height"
done

# The menu entry and the metadata name the program, its identity and its icon.
entry_value() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry_value Name)" = "KYV TALMA Launcher" ] || fail "desktop Name: $(entry_value Name)"
# By its full path: systemd's PATH for a user unit or a D-Bus activated start lacks /usr/games.
[ "$(entry_value Exec)" = "/usr/games/$name" ] || fail "desktop Exec: $(entry_value Exec)"
[ "$(entry_value Icon)" = "$app_id" ] || fail "desktop Icon: $(entry_value Icon)"
[ "$(entry_value Categories)" = "Game;" ] || fail "desktop Categories: $(entry_value Categories)"
[ -n "$(entry_value StartupWMClass)" ] || fail "desktop StartupWMClass missing"
grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "metainfo launchable"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release"
# The page speaks Russian: the menu entry and the metadata describe the program in Russian too.
summary_ru="$(sed -n 's|^ *<summary xml:lang="ru">\(.*\)</summary>$|\1|p' "$metainfo")"
[ -n "$summary_ru" ] && [ "$summary_ru" = "$(entry_value 'Comment\[ru\]')" ] ||
  fail "the Russian summary '$summary_ru' and the entry's Comment[ru] '$(entry_value 'Comment\[ru\]')'"

# Dependencies: the libraries the program links (found by dpkg-shlibdeps) and a Secret Service;
# nothing of the build toolchain.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
clauses="$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")"
for needed in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 ca-certificates \
  'gnome-keyring | org.freedesktop.secrets'; do
  grep -q -F -x "$needed" <<<"$clauses" || fail "Depends lacks $needed"
done
tr '|' '\n' <<<"$clauses" | tr -d ' ' |
  grep -E -- '-dev$|^(g\+\+|gcc|cpp|clang|cmake|ninja-build|make|pkg-config|nodejs|npm)(-[0-9]+)?$' &&
  fail "Depends names build tools"

# The program parses what it downloads: it carries Debian's usual hardening (PIE, stack protector,
# fortified libc calls, read-only relocations bound at start, stack clash and control-flow
# protection), each as hardening-check finds it in the packaged program.
# hardening-check looks for control-flow protection in the ELF note alone, which no program on
# Debian 12 can carry (glibc's start files lack it, so the linker drops it): the program's own
# code is checked for its marks instead, the endbr64 landing pads, and for the probes that stack
# clash protection puts into large stack frames (hardening-check reports those as unknown).
hardening-check --nocfprotection "$unpacked/usr/games/$name" || fail "the program lacks Debian's hardening"
code="$(objdump -d --no-show-raw-insn "$unpacked/usr/games/$name")"
landing_pads="$(grep -c 'endbr64' <<<"$code")"
probes="$(grep -cE 'orq? +\$0x0,(-?0x[0-9a-f]+)?\(%rsp\)' <<<"$code")"
[ "$landing_pads" -ge 1000 ] || fail "the program has $landing_pads endbr64 landing pads: built without -fcf-protection"
[ "$probes" -ge 1 ] || fail "the program has no stack probes: built without -fstack-clash-protection"

# The copyright file in Debian's machine-readable format lists everything compiled into the
# program under other licences, each with its licence text.
/usr/bin/python3 "$source_dir/tests/package/check_copyright.py" "$share/doc/$name/copyright" \
  "$source_dir/frontend" "$(cached KYV_PAGE_DIST)" || fail "copyright file"

# The changelog's entry and the AppStream release describe this release; the entry's date is the
# release's in the metadata and on the manual page.
changelog="$(zcat "$share/doc/$name/changelog.gz")"
sed -n '1p' <<<"$changelog" | grep -q "^$name ($version) " || fail "changelog starts with: $(sed -n 1p <<<"$changelog")"
entry="$(sed -n '2,/^ -- /p' <<<"$changelog")"
release_date="$(date -u -d "$(sed -n 's/^ -- .*>  //p' <<<"$entry")" +%F)" || fail "the changelog entry has no date"
grep -q "<release version=\"$version\" date=\"$release_date\">" "$metainfo" || fail "the AppStream release is not dated $release_date"
[ "$(grep -c '^  \* ' <<<"$entry")" -ge 3 ] || fail "the changelog entry of $version says too little:"$'\n'"$entry"
grep -A1 "<release version=\"$version\"" "$metainfo" | grep -q "<description>" || fail "the AppStream release has no description"

# The manual page: in the games' section, dated, the options a player may use, and every folder
# the program keeps.
manual="$(zcat "$share/man/man6/$name.6.gz")"
[ "$(sed -n 1p <<<"$manual")" = ".TH KYV-TALMA-LAUNCHER 6 \"$release_date\" \"$version\" \"KYV TALMA\"" ] ||
  fail "the manual page's title line: $(sed -n 1p <<<"$manual")"
for expected in '^\.SH OPTIONS' '\\-\\-help' '\\-\\-version' 'XDG_DATA_HOME/KYV TALMA Launcher' \
  "XDG_DATA_HOME/$name" "XDG_CACHE_HOME/$name"; do
  grep -q -e "$expected" <<<"$manual" || fail "the manual page lacks $expected"
done
grep -q -e '--automation\|\\-\\-automation' <<<"$manual" && fail "the manual page offers the test switch --automation"

# The page is compiled in: the program opens no file of the source tree or of the page build.
strings -a "$unpacked/usr/games/$name" | grep -F -e "$source_dir" -e "frontend/dist" && fail "the program names the source tree"

echo "$failures failed check(s)"
[ "$failures" -eq 0 ]
