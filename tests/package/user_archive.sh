#!/usr/bin/env bash
# The per-user archive: its names, and its install.sh into a temporary home without root: the tree
# in place, relative links that resolve, a desktop entry whose Exec starts the installed program
# and whose StartupWMClass is the running window's class.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

top=tessary-$TESSARY_VERSION-linux-$(uname -m)
cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$tmp/pack" >"$tmp/cpack.log" || { cat "$tmp/cpack.log"; exit 1; }
archive=$tmp/pack/$top.tar.gz
[[ -f "$archive" ]] || fail "no $archive: $(ls "$tmp/pack")"

# One top folder, no absolute or .. names, install.sh at the top, nothing but files and folders
# in the version's folder (the self-update takes that folder alone).
names=$(tar -tzf "$archive")
grep -v -E "^$top(/|$)" <<<"$names" && fail "names outside $top/"
grep -E '(^/|(^|/)\.\.(/|$))' <<<"$names" && fail "absolute or .. names"
grep -qx "$top/install.sh" <<<"$names" || fail "no install.sh at the top"
tar -tvzf "$archive" | grep " $top/lib/tessary/$TESSARY_VERSION/" | grep -v '^[-d]' && fail "links in the version's folder"

tar -xzf "$archive" -C "$tmp"
installer=$tmp/$top/install.sh
home=$tmp/home
mkdir -p "$home"

check_install() {
  local prefix=$1
  [[ "$(readlink "$prefix/bin/tessary")" == ../lib/tessary/current/tessary ]] || fail "bin/tessary is not the relative link"
  [[ "$(readlink "$prefix/lib/tessary/current")" == "$TESSARY_VERSION" ]] || fail "current is not the relative link"
  [[ "$(readlink -f "$prefix/bin/tessary")" == "$(cd "$prefix/lib/tessary/$TESSARY_VERSION" && pwd -P)/tessary" ]] ||
    fail "bin/tessary does not resolve to the version's program"
  [[ -x "$prefix/lib/tessary/$TESSARY_VERSION/tessary" && -f "$prefix/lib/tessary/$TESSARY_VERSION/musicdl-adapter.py" ]] ||
    fail "the version's folder is incomplete"
  [[ -f "$prefix/share/metainfo/$TESSARY_APP_ID.metainfo.xml" ]] || fail "no metainfo"
  [[ -f "$prefix/share/icons/hicolor/48x48/apps/$TESSARY_APP_ID.png" ]] || fail "no icon"
  report=$(desktop-file-validate "$prefix/share/applications/$TESSARY_APP_ID.desktop" 2>&1) || fail "$report"
  if grep -E ': (error|warning):' <<<"$report"; then exit 1; fi
  if find "$prefix" -name '*.new.*' -o -name '*.old.*' | grep .; then fail "leftovers of the install"; fi
}

# The default prefix, twice (installing again over an install works).
HOME=$home "$installer" >/dev/null
HOME=$home "$installer" >/dev/null
prefix=$home/.local
check_install "$prefix"
entry=$prefix/share/applications/$TESSARY_APP_ID.desktop
[[ "$(sed -n 's/^Exec=//p' "$entry")" == "\"$prefix/bin/tessary\"" ]] || fail "Exec: $(grep ^Exec= "$entry")"

# The installed program runs: without a display it ends at once with its own error.
set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$prefix/bin/tessary" 2>&1)
rc=$?
set -e
[[ $rc == 101 && "$out" == *"error while running Tessary"* ]] || fail "the installed program: exit $rc: $out"

# Under Xvfb, the window's class is the desktop entry's StartupWMClass.
wm_class=$(HOME=$home xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash -c '
  "$1" 2>/dev/null &
  pid=$!
  trap "kill $pid 2>/dev/null; wait $pid 2>/dev/null" EXIT
  while kill -0 $pid 2>/dev/null; do
    for id in $(xwininfo -root -tree 2>/dev/null | sed -n "s/^ *\(0x[0-9a-f]*\) \"Tessary\": .*/\1/p"); do
      if xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
        xprop -id "$id" WM_CLASS
        exit 0
      fi
    done
    sleep 0.2
  done
  echo "the window ended before it was shown" >&2
  exit 1' _ "$prefix/bin/tessary")
startup_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[[ "$wm_class" == "WM_CLASS(STRING) = \"$startup_class\", \"$startup_class\"" ]] ||
  fail "the window's $wm_class does not match StartupWMClass=$startup_class"

# A prefix with every character the Exec key must quote: the desktop's own reader (GIO) starts
# the program at that path. A stand-in takes the program's place to record how it was started.
odd="$tmp/odd \"q\" 'a' \$x \`y\` b\\s"
HOME=$home "$installer" "$odd" >/dev/null
check_install "$odd"
printf '#!/bin/sh\nprintf "%%s\\n" "$0" > "%s/launched"\n' "$tmp" >"$odd/lib/tessary/$TESSARY_VERSION/tessary"
env -u DISPLAY -u WAYLAND_DISPLAY gio launch "$odd/share/applications/$TESSARY_APP_ID.desktop"
while [[ ! -s "$tmp/launched" ]]; do sleep 0.1; done
[[ "$(cat "$tmp/launched")" == "$odd/bin/tessary" ]] || fail "gio started $(cat "$tmp/launched")"

# What the installer refuses, leaving the place as it was.
mkdir -p "$tmp/taken/bin"
echo "another program" >"$tmp/taken/bin/tessary"
for bad in "relative/prefix" "$tmp/taken" "$tmp/100%" "$tmp/line
break"; do
  set +e
  out=$(HOME=$home "$installer" "$bad" 2>&1)
  rc=$?
  set -e
  [[ $rc != 0 && "$out" == "install.sh: "* ]] || fail "install.sh $bad: exit $rc: $out"
done
[[ "$(cat "$tmp/taken/bin/tessary")" == "another program" ]] || fail "install.sh replaced another program"
[[ ! -e "$tmp/taken/lib/tessary/$TESSARY_VERSION" && ! -e "$tmp/100%" ]] || fail "install.sh went on after refusing"
echo "user archive: ok"
