#!/usr/bin/env bash
# Builds the Debian packages into dist/: `mirevo` (the program and its man page) and
# `mirevo-desktop` (the desktop front end's module, desktop entry, icons and AppStream data).
# Their library dependencies come from dpkg-shlibdeps. Then checks them with lintian,
# desktop-file-validate and appstreamcli, and runs the packaged program from an unpacked copy.
#
#   scripts/package.sh            (on Debian; installs the tools it lacks with apt-get)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./scripts/deps.sh --package

maintainer="The mirevo developers <mirevo-devel@example.org>"
build=${MIREVO_PACKAGE_BUILD:-$root/build-package}
dist=$root/dist
version=$(sed -n 's/^project(mirevo VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }

# Debian's hardening and optimisation flags, as a package built by debhelper would get them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DMIREVO_TESTS=OFF -DMIREVO_DESKTOP=ON ${MIREVO_CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"

stage=$build/stage
rm -rf "$stage"
mkdir -p "$dist"
rm -f "$dist"/mirevo_*.deb "$dist"/mirevo-desktop_*.deb

# The changelog a native package carries; one entry per version.
changelog() {
  cat <<CHANGES
$1 ($version) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $(date -R -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")
CHANGES
}

# The machine-readable copyright file, with the licence text from LICENSE.
copyright() {
  cat <<HEADER
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: mirevo

Files: *
Copyright: 2026 The mirevo developers
License: MIT

License: MIT
HEADER
  sed -n '3,$p' LICENSE | sed -e 's/^$/./' -e 's/^/ /'
}

# make_package NAME COMPONENT "DESCRIPTION" EXTRA-DEPENDS
make_package() {
  local name=$1 component=$2 description=$3 extra=$4
  local dir=$stage/debian/$name
  DESTDIR=$dir cmake --install "$build" --component "$component" >/dev/null
  find "$dir" -type f -name '*.so' -exec chmod 0644 {} +
  find "$dir" -type f \( -perm -u+x -o -name '*.so' \) -print0 |
    xargs -0 -r strip --strip-unneeded --remove-section=.comment --remove-section=.note
  find "$dir/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} + 2>/dev/null || true
  local doc=$dir/usr/share/doc/$name
  mkdir -p "$doc"
  copyright >"$doc/copyright"
  changelog "$name" | gzip -9n >"$doc/changelog.gz"
  if [ -f "packaging/$name.lintian-overrides" ]; then
    install -D -m 0644 "packaging/$name.lintian-overrides" \
      "$dir/usr/share/lintian/overrides/$name"
  fi

  # dpkg-shlibdeps wants a debian/control naming the package and a DEBIAN directory in the
  # package's tree, as in a source package being built.
  mkdir -p "$dir/DEBIAN"
  printf 'Source: mirevo\n\nPackage: %s\nArchitecture: any\n' "$name" >"$stage/debian/control"
  local objects
  mapfile -t objects < <(cd "$stage" && find "debian/$name" -type f \( -perm -u+x -o -name '*.so' \))
  local depends
  depends=$(cd "$stage" && dpkg-shlibdeps -O "${objects[@]}" | sed -n 's/^shlibs:Depends=//p')
  [ -n "$extra" ] && depends="$extra, $depends"

  {
    echo "Package: $name"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$dir" | cut -f1)"
    echo "Depends: $depends"
    echo "Section: utils"
    echo "Priority: optional"
    echo "Description: $description"
  } >"$dir/DEBIAN/control"
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
  find "$dir" -type d -exec chmod 0755 {} +
  dpkg-deb --root-owner-group --build "$dir" "$dist/${name}_${version}_${arch}.deb" >/dev/null
  echo "built dist/${name}_${version}_${arch}.deb: Depends: $depends"
}

make_package mirevo mirevo "replace strings in text files in bulk
 mirevo rewrites every file in a directory whose name matches a pattern,
 replacing each search string listed in a file of replacement pairs by its
 replacement string, pair after pair, byte for byte. Each file is rewritten
 through a temporary file, so a file that fails keeps its old content.
 .
 This package holds the program with its terminal front end; it runs without
 a display. The dialogs and progress window are in mirevo-desktop." ""

make_package mirevo-desktop desktop "desktop front end of mirevo, the bulk string replacer
 mirevo rewrites every file in a directory whose name matches a pattern,
 replacing each search string listed in a file of replacement pairs by its
 replacement string.
 .
 This package adds the Qt 6 dialogs and progress window, used when mirevo is
 started without a terminal on an X11 or Wayland display, with its desktop
 entry, icons and AppStream data." "mirevo (= $version), qt6-qpa-plugins"

# --- checks --------------------------------------------------------------------------------------
desktop-file-validate "$stage/debian/mirevo-desktop/usr/share/applications/mirevo.desktop"
appstreamcli validate --no-net --pedantic \
  "$stage/debian/mirevo-desktop/usr/share/metainfo/org.mirevo.mirevo.metainfo.xml"
# Errors fail the build; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$dist"/mirevo_"$version"_"$arch".deb \
  "$dist"/mirevo-desktop_"$version"_"$arch".deb
echo "lintian: no errors"

# The packaged program, unpacked as an installation would lay it out: it runs, finds its module
# and passes the front-end and desktop tests.
unpacked=$stage/unpacked
rm -rf "$unpacked"
for deb in "$dist"/mirevo_"$version"_"$arch".deb "$dist"/mirevo-desktop_"$version"_"$arch".deb; do
  dpkg-deb -x "$deb" "$unpacked"
done
[ "$("$unpacked/usr/bin/mirevo" --version)" = "mirevo $version" ]
[ -f "$unpacked/usr/lib/mirevo/mirevo-lineedit.so" ]
python3 tests/terminal/prompt_pty.py "$unpacked/usr/bin/mirevo"
zcat "$unpacked/usr/share/man/man1/mirevo.1.gz" | grep -q '^\.SH NAME'
bash tests/entry/front_end_choice.sh "$unpacked/usr/bin/mirevo"
status=0
bash tests/desktop/e2e_xvfb.sh "$unpacked/usr/bin/mirevo" || status=$?
[ "$status" = 0 ] || [ "$status" = 77 ] || exit "$status"
echo "the unpacked packages run"
