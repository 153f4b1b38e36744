#!/usr/bin/env bash
# Installs Tessary into a clean Debian 12 chroot made with debootstrap, the way a person would, and
# starts it under xvfb-run until its first window is shown; prints how long the install and the
# first window took and the window's class. Fails when the install or the window fails.
#   sudo bench/package-install.sh [tessary_<version>_amd64.deb | tessary-<version>-linux-<arch>.tar.gz]...
# Without arguments it takes both packages from build/. The .deb is installed by apt, which must
# resolve its dependencies from Debian's mirror; the archive is installed by its install.sh as an
# ordinary user, after apt installs the libraries README.md names for it. Each runs in its own
# fresh chroot.
# The debootstrap base is kept in $TESSARY_BENCH_DIR (default /var/tmp/tessary-bench) and reused.
# DEBIAN_MIRROR picks the mirror (default deb.debian.org); TESSARY_BENCH_NO_RECOMMENDS=1 installs
# the .deb without its recommended tools (FFmpeg and the rest).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work=${TESSARY_BENCH_DIR:-/var/tmp/tessary-bench}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# What the per-user archive needs from the system on Debian 12 (README.md, "Installing the program").
archive_libraries=(libwebkit2gtk-4.1-0 libgl1-mesa-dri libcurl4 libfmt9 libqrcodegencpp1 libsodium23 libzip4)

die() {
  echo "package-install: $*" >&2
  exit 2
}
[[ $(id -u) == 0 ]] || die "run as root (debootstrap, chroot, mount)"
command -v debootstrap >/dev/null || die "apt-get install debootstrap"
packages=("$@")
if [[ ${#packages[@]} == 0 ]]; then
  mapfile -t packages < <(find "$here/build" -maxdepth 1 \( -name 'tessary_*.deb' -o -name 'tessary-*-linux-*.tar.gz' \) | sort)
fi
[[ ${#packages[@]} -gt 0 ]] || die "no package (make them with scripts/package.sh)"

mkdir -p "$work"
base=$work/bookworm-minbase.tar.gz
if [[ ! -f "$base" ]]; then
  echo "package-install: debootstrap bookworm (once; kept in $base)"
  rm -rf "$work/base.tmp"
  debootstrap --variant=minbase bookworm "$work/base.tmp" "$mirror" >"$work/debootstrap.log"
  tar -C "$work/base.tmp" -czf "$base.tmp" .
  mv "$base.tmp" "$base"
  rm -rf "$work/base.tmp"
fi

root=""
mounted=()
drop_root() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  mounted=()
  [[ -n "$root" ]] && rm -rf --one-file-system "$root"
  root=""
}
trap drop_root EXIT

# A fresh Debian 12 as installed (with its point releases and security updates), apt's lists read.
new_root() {
  root=$(mktemp -d "$work/root.XXXXXX")
  tar -C "$root" -xzf "$base"
  mount -t proc proc "$root/proc"
  mounted+=("$root/proc")
  for m in sys dev dev/pts; do
    mount --bind "/$m" "$root/$m"
    mounted+=("$root/$m")
  done
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
  in_root apt-get update -qq
}
in_root() {
  chroot "$root" env -i PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

# Starts the program (as `user`, through `program`) under Xvfb and reports its first window.
first_window() {
  local user=$1 program=$2
  # The bench's own tools come after the install, so they stand in for no missing dependency.
  in_root apt-get install -y -q --no-install-recommends xvfb xauth x11-utils >/dev/null
  cat >"$root/tmp/first-window.sh" <<'SCRIPT'
#!/bin/sh
# Starts the program and prints the milliseconds until its window is viewable, then its class.
start=$(date +%s%N)
"$1" 2>/tmp/tessary.err &
pid=$!
while kill -0 "$pid" 2>/dev/null; do
  for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Tessary": .*/\1/p'); do
    if xwininfo -id "$id" | grep -q "Map State: IsViewable"; then
      end=$(date +%s%N)
      echo "first window: $(( (end - start) / 1000000 )) ms"
      xprop -id "$id" WM_CLASS
      kill "$pid"
      exit 0
    fi
  done
  sleep 0.05
done
echo "the program ended before its window was shown:" >&2
cat /tmp/tessary.err >&2
exit 1
SCRIPT
  chmod 755 "$root/tmp/first-window.sh"
  in_root su -s /bin/sh -l "$user" -c \
    "xvfb-run -a -s '-noreset -screen 0 1920x1080x24' /tmp/first-window.sh $program"
}

bench_deb() {
  local deb=$1
  echo "== $(basename "$deb") in a clean Debian 12"
  new_root
  cp "$deb" "$root/tmp/"
  local recommends=()
  [[ "${TESSARY_BENCH_NO_RECOMMENDS:-}" == 1 ]] && recommends=(--no-install-recommends)
  local start=$EPOCHREALTIME
  in_root apt-get install -y -q "${recommends[@]}" "/tmp/$(basename "$deb")" >"$work/apt.log" ||
    { tail -30 "$work/apt.log"; echo "package-install: apt could not install the package" >&2; return 1; }
  echo "apt install: $(seconds_since "$start") s, $(grep -c '^Setting up ' "$work/apt.log") packages set up (log: $work/apt.log)"
  in_root dpkg -s tessary | sed -n 's/^Version: /version: /p'
  in_root test -f /usr/share/applications/org.corvel.tessary.desktop
  first_window root /usr/bin/tessary
  drop_root
}

bench_archive() {
  local archive=$1 top
  top=$(basename "$archive" .tar.gz)
  echo "== $(basename "$archive") for a user of a clean Debian 12"
  new_root
  in_root apt-get install -y -q --no-install-recommends "${archive_libraries[@]}" >"$work/apt-archive.log" ||
    { tail -30 "$work/apt-archive.log"; return 1; }
  in_root useradd -m -s /bin/sh person
  cp "$archive" "$root/home/person/"
  in_root chown person: "/home/person/$(basename "$archive")"
  local start=$EPOCHREALTIME
  in_root su -s /bin/sh -l person -c "tar -xzf $(basename "$archive") && ./$top/install.sh"
  echo "install.sh: $(seconds_since "$start") s"
  in_root su -s /bin/sh -l person -c "grep '^Exec=' ~/.local/share/applications/org.corvel.tessary.desktop"
  first_window person /home/person/.local/bin/tessary
  drop_root
}

for p in "${packages[@]}"; do
  [[ -f "$p" ]] || die "no $p"
  case $p in
    *.deb) bench_deb "$p" ;;
    *.tar.gz) bench_archive "$p" ;;
    *) die "neither a .deb nor a .tar.gz: $p" ;;
  esac
done
