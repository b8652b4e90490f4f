#!/usr/bin/env bash
# scripts/deps.sh as root, through sudo, and where neither is possible, against stand-ins for
# dpkg, id, sudo and apt-get: it installs what is missing the one way that works, or names the
# command to run as root and fails, without ever waiting for a password.
set -euo pipefail

deps=$(realpath "$(dirname "$0")/../../scripts/deps.sh")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bin=$scratch/bin
mkdir "$bin"
ln -s "$(command -v env)" "$bin/env"
# dpkg knows every package but those in $MISSING.
cat >"$bin/dpkg" <<'STUB'
#!/bin/bash
for pkg in $MISSING; do [ "$2" = "$pkg" ] && exit 1; done
exit 0
STUB
cat >"$bin/id" <<'STUB'
#!/bin/bash
echo "$UID_SEEN"
STUB
cat >"$bin/apt-get" <<'STUB'
#!/bin/bash
echo "${AS:-direct} DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} apt-get $*" >>"$LOG"
STUB
# sudo without a password where SUDO=nopasswd; one that asks for it never gets an answer. It
# clears the environment, as sudo does.
cat >"$bin/sudo.stub" <<'STUB'
#!/bin/bash
if [ "$1" = -n ]; then
  shift
  [ "$SUDO" = nopasswd ] || exit 1
elif [ "$SUDO" != nopasswd ]; then
  echo "sudo asked for a password" >>"$LOG"
  exit 1
fi
[ "$*" = true ] && exit 0
exec env -u DEBIAN_FRONTEND AS=sudo "$@"
STUB
chmod +x "$bin/dpkg" "$bin/id" "$bin/apt-get" "$bin/sudo.stub"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

line="apt-get install -y -q --no-install-recommends cmake libedit-dev"
# case: uid, sudo (none|nopasswd|password), missing packages, status, the log, text on stderr
cases=(
  "1000|none||0||"
  "0|none|cmake libedit-dev|0|direct DEBIAN_FRONTEND=noninteractive apt-get update -q
direct DEBIAN_FRONTEND=noninteractive $line|"
  "1000|nopasswd|cmake libedit-dev|0|sudo DEBIAN_FRONTEND=noninteractive apt-get update -q
sudo DEBIAN_FRONTEND=noninteractive $line|"
  "1000|password|cmake libedit-dev|1||sudo does not let you in without a password"
  "1000|none|cmake libedit-dev|1||sudo is not installed"
)
for case in "${cases[@]}"; do
  IFS='|' read -r -d '' uid sudo missing want_status want_log want_text <<<"$case" || true
  want_text=${want_text%$'\n'}
  rm -f "$bin/sudo" "$scratch/log"
  touch "$scratch/log"
  [ "$sudo" = none ] || cp "$bin/sudo.stub" "$bin/sudo"
  status=0
  PATH=$bin UID_SEEN=$uid SUDO=$sudo MISSING=$missing LOG=$scratch/log \
    "$BASH" "$deps" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  what="uid $uid, sudo $sudo, missing [$missing]"
  [ "$status" = "$want_status" ] || fail "$what: status $status, expected $want_status; stderr: $(cat "$scratch/err")"
  [ "$(cat "$scratch/log")" = "$want_log" ] || fail "$what: ran [$(cat "$scratch/log")], expected [$want_log]"
  if [ "$want_status" = 1 ]; then
    grep -qF -- "$want_text" "$scratch/err" || fail "$what: stderr lacks '$want_text': $(cat "$scratch/err")"
    # The command shown is the one a root shell can paste.
    grep -qxF -- "    apt-get update && $line" "$scratch/err" ||
      fail "$what: stderr lacks the command to run as root: $(cat "$scratch/err")"
  fi
  echo "ok   $what"
done
