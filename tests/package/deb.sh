#!/usr/bin/env bash
# The .deb: made by cpack, its control fields and tree, and lintian without an error.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" || { cat "$tmp/cpack.log"; exit 1; }
deb=$tmp/tessary_${TESSARY_VERSION}_$(dpkg --print-architecture).deb
[[ -f "$deb" ]] || { echo "no $deb"; ls "$tmp"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == tessary ]]
[[ "$(field Version)" == "$TESSARY_VERSION" ]]
# The libraries the program links come from dpkg-shlibdeps (WebKitGTK among them), the run-time
# needs of the web view from the list.
depends=$(field Depends)
for pkg in libwebkit2gtk-4.1-0 libgtk-3-0 libc6 libgl1-mesa-dri; do
  grep -Eq "(^|, )$pkg( |,|$)" <<<"$depends" || { echo "Depends lacks $pkg: $depends"; exit 1; }
done

# The tree of the install layout, its links relative.
listing=$(dpkg-deb -c "$deb")
expect_entry() { grep -Eq "$1" <<<"$listing" || { echo "the package lacks $1"; echo "$listing"; exit 1; }; }
expect_entry "^-rwxr-xr-x root/root .* \./usr/lib/tessary/$TESSARY_VERSION/tessary$"
expect_entry " \./usr/lib/tessary/$TESSARY_VERSION/musicdl-adapter\.py$"
expect_entry "^l.* \./usr/lib/tessary/current -> $TESSARY_VERSION$"
expect_entry "^l.* \./usr/bin/tessary -> \.\./lib/tessary/current/tessary$"
expect_entry " \./usr/share/applications/$TESSARY_APP_ID\.desktop$"
expect_entry " \./usr/share/metainfo/$TESSARY_APP_ID\.metainfo\.xml$"
expect_entry " \./usr/share/icons/hicolor/256x256/apps/$TESSARY_APP_ID\.png$"
if grep -q 'install\.sh' <<<"$listing"; then echo "the per-user installer is in the .deb"; exit 1; fi

# lintian: warnings are reported, an error fails.
lintian --no-cfg --fail-on error --info -j 2 "$deb"
echo "deb: ok"
