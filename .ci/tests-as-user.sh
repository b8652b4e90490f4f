#!/usr/bin/env bash
# The whole test suite once more as a user other than root, on that user's own copy and build:
# root passes every check of the mode bits, so only this run meets them as users do. Cases that
# need root skip. Run as root; the user (default mirevo-ci) is created where it is missing.
#
#   .ci/tests-as-user.sh [user]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "tests-as-user.sh: run it as root" >&2; exit 1; }
user=${1:-mirevo-ci}
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
copy=$home/mirevo
rm -rf "$copy"
# The files of the checkout as they are, committed or not (build directories are ignored).
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$copy"
chown -R "$user:" "$copy"
# The README's command, as that user would run it: the packages are there by now, so it needs no
# root, and it ends with the list of what was skipped for want of root.
runuser -u "$user" -- env HOME="$home" MIREVO_CMAKE_FLAGS="${MIREVO_CMAKE_FLAGS:-}" \
  bash -c 'cd "$HOME/mirevo" && ./scripts/test.sh'
