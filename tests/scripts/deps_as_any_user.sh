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
both="apt-get install -y -q --no-install-recommends cmake xvfb"
# case: argument, uid, sudo (none|nopasswd|password), missing packages, status, the log, the
# command shown to run as root. What cannot be installed from here is shown for both README
# commands at once; what can is installed for the one command only.
cases=(
  "|1000|none||0||"
  "|0|none|cmake libedit-dev|0|direct DEBIAN_FRONTEND=noninteractive apt-get update -q
direct DEBIAN_FRONTEND=noninteractive $line|"
  "|1000|nopasswd|cmake libedit-dev|0|sudo DEBIAN_FRONTEND=noninteractive apt-get update -q
sudo DEBIAN_FRONTEND=noninteractive $line|"
  "|1000|password|cmake libedit-dev|1||$line|sudo does not let you in without a password"
  "|1000|none|cmake libedit-dev|1||$line|sudo is not installed"
  "--example|0|none|cmake xvfb|0|direct DEBIAN_FRONTEND=noninteractive apt-get update -q
direct DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends cmake|"
  "--tests|0|none|cmake xvfb|0|direct DEBIAN_FRONTEND=noninteractive apt-get update -q
direct DEBIAN_FRONTEND=noninteractive $both|"
  "--example|1000|none|cmake xvfb|1||$both|sudo is not installed"
  "--tests|1000|password|cmake xvfb|1||$both|sudo does not let you in"
  "--example|1000|none|xvfb|0||"
)
for case in "${cases[@]}"; do
  IFS='|' read -r -d '' arg uid sudo missing want_status want_log want_line want_text <<<"$case" || true
  want_text=${want_text%$'\n'}
  rm -f "$bin/sudo" "$scratch/log"
  touch "$scratch/log"
  [ "$sudo" = none ] || cp "$bin/sudo.stub" "$bin/sudo"
  status=0
  PATH=$bin UID_SEEN=$uid SUDO=$sudo MISSING=$missing LOG=$scratch/log \
    "$BASH" "$deps" ${arg:+"$arg"} </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  what="${arg:-no argument}, uid $uid, sudo $sudo, missing [$missing]"
  [ "$status" = "$want_status" ] || fail "$what: status $status, expected $want_status; stderr: $(cat "$scratch/err")"
  [ "$(cat "$scratch/log")" = "$want_log" ] || fail "$what: ran [$(cat "$scratch/log")], expected [$want_log]"
  if [ "$want_status" = 1 ]; then
    grep -qF -- "$want_text" "$scratch/err" || fail "$what: stderr lacks '$want_text': $(cat "$scratch/err")"
    # The command shown is the one a root shell can paste, and the only one.
    grep -qxF -- "    apt-get update && $want_line" "$scratch/err" ||
      fail "$what: stderr lacks the command to run as root: $(cat "$scratch/err")"
    [ "$(grep -c 'apt-get' "$scratch/err")" = 1 ] || fail "$what: more than one command: $(cat "$scratch/err")"
  fi
  echo "ok   $what"
done
