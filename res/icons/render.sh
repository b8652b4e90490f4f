#!/usr/bin/env bash
# Renders the scalable icon into the fixed sizes of the icon theme (16 and 32 come from the
# pixel icon at build time). Needs rsvg-convert (Debian: librsvg2-bin); the results are kept in
# the sources, so building needs no renderer.
set -euo pipefail
here=$(dirname "$0")
for size in 22 24 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/mirevo.svg" -o "$here/mirevo-$size.png"
done
