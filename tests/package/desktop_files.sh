#!/usr/bin/env bash
# The desktop entry, the metainfo and the icons as `cmake --install` lays them out under /usr.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >/dev/null
share=$tmp/root/usr/share
entry=$share/applications/$TESSARY_APP_ID.desktop
metainfo=$share/metainfo/$TESSARY_APP_ID.metainfo.xml

# desktop-file-validate fails only on errors; its warnings count here too (hints do not).
report=$(desktop-file-validate "$entry" 2>&1) || { echo "$report"; exit 1; }
if grep -E ': (error|warning):' <<<"$report"; then exit 1; fi

appstreamcli validate --no-net --pedantic "$metainfo"
# The tree as a whole: the metainfo's launchable names the installed entry, whose icon exists.
appstreamcli validate-tree --no-net "$tmp/root"

key() { sed -n "s/^$1=//p" "$entry"; }
[[ "$(key StartupWMClass)" == "$TESSARY_APP_ID" ]] || { echo "StartupWMClass is not $TESSARY_APP_ID"; exit 1; }
[[ "$(key Icon)" == "$TESSARY_APP_ID" ]] || { echo "Icon is not $TESSARY_APP_ID"; exit 1; }
grep -q "^Comment\[zh_CN\]=." "$entry" || { echo "no Chinese comment"; exit 1; }
grep -q "<release version=\"$TESSARY_VERSION\"" "$metainfo" || { echo "the metainfo lacks release $TESSARY_VERSION"; exit 1; }

# Each icon is a PNG of the size its folder names, with an alpha channel.
for n in 16 24 32 48 64 128 256; do
  icon=$share/icons/hicolor/${n}x$n/apps/$TESSARY_APP_ID.png
  kind=$(file -b "$icon")
  [[ "$kind" == "PNG image data, $n x $n, 8-bit/color RGBA"* ]] || { echo "$icon: $kind"; exit 1; }
done
echo "desktop files: ok"
