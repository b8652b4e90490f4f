#!/usr/bin/env bash
# Takes the pictures of the windows in docs/ from the real program on Xvfb: the usage dialog, the
# parameter dialog, the preview, the progress window during a run, its summary at the end and the
# window after a failure. Needs xvfb-run, xauth, xdotool and ImageMagick's import; uses openbox for
# the window frames and strace to hold the run back long enough, when they are installed.
set -euo pipefail

mirevo=$(realpath "${1:-build/mirevo}")
out=$(realpath "$(dirname "$0")")

if [ -z "${MIREVO_SHOTS_INNER:-}" ]; then
  export MIREVO_SHOTS_INNER=1
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 800x600x24 -nolisten tcp -noreset" "$0" "$mirevo"
fi

unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# A fixed, neutral place, since the pictures show the paths.
demo=/tmp/mirevo-demo
mkdir "$demo"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$demo"' EXIT
cd "$demo"
if command -v openbox >/dev/null; then
  # openbox draws iconify and maximise buttons on every frame whatever a window asks for; the
  # layout is cut to icon, title and close, which is what the windows ask for.
  cat >rc.xml <<'XML'
<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><name>Clearlooks</name><titleLayout>NLC</titleLayout></theme>
</openbox_config>
XML
  openbox --config-file "$demo/rc.xml" >/dev/null 2>&1 &
  sleep 1
fi

window() {
  for _ in $(seq 100); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1) && [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "no window '$1'" >&2
  exit 1
}

shoot() {
  sleep 0.7
  import -frame -window "$1" "$out/$2"
  echo "wrote docs/$2"
}

"$mirevo" -? </dev/null 2>/dev/null &
pid=$!
usage=$(window '^Usage$')
shoot "$usage" usage.png
xdotool windowfocus --sync "$usage" key Return

# The parameter dialog as it follows the "Parameter Error" box on a start without arguments.
box=$(window '^Parameter Error$')
xdotool windowfocus --sync "$box" key Return
params=$(window '^Please supply parameter$')
# The everyday rename with no pair file: recursive, the strings in the table, whole words, and
# the vendored code left out.
# The focus starts in the target pattern.
xdotool windowfocus --sync "$params"
xdotool type --delay 10 '*.c'
xdotool key alt+r alt+s
xdotool type --delay 10 'parse_cfg'
xdotool key Tab
xdotool type --delay 10 'parse_config'
xdotool key Tab
xdotool type --delay 10 'cfg_t'
xdotool key Tab
xdotool type --delay 10 'config_t'
xdotool key Return alt+h alt+c
xdotool type --delay 10 '*.h'
xdotool key alt+x
xdotool type --delay 10 'vendor build'
shoot "$params" parameters.png
xdotool windowfocus --sync "$params" key Escape
wait "$pid"

# The preview of a small site, with one file it would refuse.
mkdir -p preview/pages
printf '<h1>The colour of grey</h1>\n<p>A grey day.</p>\n' >preview/index.html
printf '<p>colour</p>\n' >preview/pages/about.html
printf '<p>Nothing to change.</p>\n' >preview/pages/plain.html
printf '<p>grey</p>\n' >preview/pages/locked.html
chmod 0444 preview/pages/locked.html
# Its second line gives a warning, which the preview shows above the files.
printf 'colour color\ngrey gray  # the spelling of the site\n' >preview.rep
"$mirevo" </dev/null 2>/dev/null &
pid=$!
box=$(window '^Parameter Error$')
xdotool windowfocus --sync "$box" key Return
params=$(window '^Please supply parameter$')
xdotool windowfocus --sync "$params"
xdotool type --delay 10 '*.html'
xdotool key alt+r alt+f
xdotool type --delay 10 'preview.rep'
xdotool key alt+d ctrl+a
xdotool type --delay 10 "$demo/preview"
xdotool key alt+p
preview=$(window '^Preview$')
xdotool windowfocus --sync "$preview" key Down
shoot "$preview" preview.png
xdotool windowfocus --sync "$preview" key Escape
xdotool windowfocus --sync "$params" key Escape
wait "$pid"

# The progress window during a run and its summary at the end. A run long enough to be caught:
# many passes over large files, each file's replacement held back by strace where it is there.
mkdir -p site/pages
for page in index about news contact; do
  head -c 20000000 /dev/zero | tr '\0' 'x' >"site/pages/$page.html"
  echo "colour1" >>"site/pages/$page.html"
done
for i in $(seq 40); do echo "colour$i color$i"; done >pairs.rep
slow=()
if command -v strace >/dev/null; then
  slow=(strace -f -qq -o /dev/null -e trace=renameat,renameat2
    -e inject=renameat,renameat2:delay_enter=1500000)
fi
"${slow[@]}" "$mirevo" 'site/pages/*.html' pairs.rep </dev/null 2>/dev/null &
pid=$!
progress=$(window '^Replacing strings - mirevo$')
# The files that end in their new last line (the shell drops the line end).
done_files() {
  local page n=0
  for page in site/pages/*.html; do [ "$(tail -c 7 "$page")" = color1 ] && n=$((n + 1)); done
  echo "$n"
}
while [ "$(done_files)" -lt 1 ]; do sleep 0.1; done
shoot "$progress" progress.png
# The summary stays five seconds once the last file is done.
while [ "$(done_files)" -lt 4 ]; do sleep 0.1; done
shoot "$progress" done.png
wait "$pid"
rm -f site/pages/*.html

# The window after a failure, once its box has been closed: it no longer says it is working.
printf 'colour1\n' >site/pages/locked.html
chmod 0444 site/pages/locked.html
"$mirevo" 'site/pages/*.html' pairs.rep </dev/null 2>/dev/null &
pid=$!
# The search ignores case: the window and its box (captioned with the program's name) both match,
# and the box is the newer one.
for _ in $(seq 100); do
  [ "$(xdotool search --onlyvisible --name '^mirevo$' 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.1
done
windows=$(xdotool search --onlyvisible --name '^mirevo$' | sort -n)
progress=$(echo "$windows" | head -1)
box=$(echo "$windows" | tail -1)
xdotool windowfocus --sync "$box" key Return
shoot "$progress" stopped.png
xdotool windowfocus --sync "$progress" key Escape
wait "$pid" || true
