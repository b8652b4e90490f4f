#!/usr/bin/env bash
# The installed icon theme: a picture of the right size at every size desktops ask for, the
# scalable one, and a desktop entry that names them.
set -euo pipefail
build=${1:?usage: icons_installed.sh build-dir}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

theme=$prefix/share/icons/hicolor
for size in 16 22 24 32 48 64 128 256; do
  png=$theme/${size}x${size}/apps/mirevo.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  # The PNG signature, then the IHDR chunk with width and height as 32-bit big-endian numbers.
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is no PNG"
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}"
done
svg=$theme/scalable/apps/mirevo.svg
[ -f "$svg" ] || fail "no scalable icon"
grep -q '<svg[^>]*viewBox=' "$svg" || fail "$svg is not a scalable SVG"
grep -qx 'Icon=mirevo' "$prefix/share/applications/mirevo.desktop" || fail "the desktop entry names no icon"
echo "ok - icons at every size, scalable, named by the desktop entry"
