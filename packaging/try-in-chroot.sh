#!/usr/bin/env bash
# Installs dist/*.deb with apt-get into a fresh minimal Debian (debootstrap) and checks there
# that mirevo runs, has its man page, and that the desktop end-to-end test passes against the
# installed program. Slow (a few minutes, downloads the base system) and needs root; not part of
# CI, which runs the unpacked packages instead.
#
#   packaging/try-in-chroot.sh [suite, default: the running system's codename]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "try-in-chroot.sh: needs root" >&2; exit 1; }
suite=${1:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
# The mirror this machine uses, or debootstrap's own default.
mirror=$({ cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true; } |
  sed -n 's|^URIs: *||p;s|^deb \([^ ]*\) .*|\1|p' | grep -E '/debian/?$' | head -1 || true)
command -v debootstrap >/dev/null || apt-get install -y -q --no-install-recommends debootstrap
ls dist/mirevo_*.deb dist/mirevo-desktop_*.deb >/dev/null

root=$(mktemp -d /var/tmp/mirevo-chroot.XXXXXX)
chmod 755 "$root"  # apt and man-db drop to users of their own inside
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
debootstrap --variant=minbase "$suite" "$root" ${mirror:+"$mirror"} >"$root.log" 2>&1 ||
  { tail "$root.log"; exit 1; }
rm -f "$root.log"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/mirevo"
cp dist/mirevo_*.deb dist/mirevo-desktop_*.deb tests/desktop/e2e_xvfb.sh tests/desktop/e2e_lib.sh "$root/tmp/mirevo/"

chroot "$root" bash -euo pipefail -c '
  export DEBIAN_FRONTEND=noninteractive
  cd /tmp/mirevo
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends ./mirevo_*.deb man-db >/dev/null
  mirevo --version
  man mirevo | grep -q "replace strings in text files in bulk"
  printf "colour\n" >t.txt; printf "colour color\n" >pairs.rep
  mirevo t.txt pairs.rep </dev/null; [ "$(cat t.txt)" = color ]
  echo "ok - mirevo alone installs and runs, with its man page"
  apt-get install -y -q --no-install-recommends ./mirevo-desktop_*.deb xvfb xauth xdotool >/dev/null
  bash ./e2e_xvfb.sh /usr/bin/mirevo
  echo "ok - the desktop end-to-end test passes against the installed packages"
'
