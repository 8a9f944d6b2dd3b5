#!/usr/bin/env bash
# Makes docs/window-demo.png: the demo after its first card, beside the simulated reader's
# window; docs/window-settings.png: the 参数设置 tab after that batch; and docs/window-record.png:
# the 发卡记录 tab, with the card check of the card. Then the same three in English (numora
# --language en): docs/window-demo-en.png, docs/window-settings-en.png and
# docs/window-record-en.png. Runs the real program in demo mode on a private X server (Xvfb) as a
# new user starts it (a fresh demo folder), starts a batch with the keyboard, lays one blank card
# on the simulated reader and photographs both windows, then stops the batch, photographs the
# second tab, opens the third and presses 读卡. Re-run it after any change to the window.
#
#   bash scripts/screenshot.sh [BUILD_DIR]   (default: build, configured here)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=${1:-}
if [ -z "$build" ]; then
  bash scripts/setup.sh
  build=build
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target numora numora_sqlite_module

work=$(mktemp -d)
xvfb_pid="" program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program, its modules (the journal's among them, which it finds beside itself) and the demo
# card-system file in a folder of their own; the demo makes its own folder demo/ beside them at
# its first start.
mkdir -p "$work/bin" "$work/home" "$work/run"
chmod 700 "$work/home" "$work/run"
cp "$build/src/app/numora" "$build/src/app/cardsystem-demo.ini" "$build"/src/app/*.so "$work/bin/"

Xvfb -displayfd 5 -noreset -nolisten tcp -wr -screen 0 1280x720x24 5>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

window_of() {  # waits for the window named exactly $1 and prints its id
  for _ in $(seq 200); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.05
  done
  echo "no window '$1'" >&2
  exit 1
}
# One language: the program in demo mode, the batch, the two pictures (named with `suffix`).
shoot() {
  local language=$1 suffix=$2 demo_title=$3 caption=$4
  rm -rf "$work/bin/demo"
  (cd "$work/bin" && HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
    exec ./numora --demo --language "$language") &
  program_pid=$!

  main=$(window_of "NumoraV2\\.2 $caption")
  demo=$(window_of "$demo_title")
  sleep 0.5

  # Start the batch: the window opens with the focus on "批量写卡".
  xdotool windowfocus --sync "$main" key space
  sleep 0.4
  # A new blank card (key 1 of the simulated reader's window): it gets V000000001 at once.
  xdotool windowfocus --sync "$demo" key 1
  sleep 0.6

  stored=$(grep -i '^kahao=' "$work/bin/demo/sysset.ini" | cut -d= -f2 | tr -d '\r')
  if [ "$stored" != "V000000002" ]; then
    echo "the demo did not issue its first card (kahao=$stored)" >&2
    exit 1
  fi
  if [ -e "$work/bin/sysset.ini" ] || [ -e "$work/bin/journal.sqlite3" ]; then
    echo "the demo wrote the station's own sysset.ini or journal" >&2
    exit 1
  fi

  # Both windows in one picture.
  read -r x1 y1 < <(xwininfo -id "$main" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
  read -r x2 y2 w2 h2 < <(xwininfo -id "$demo" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  right=$((x2 + w2)); bottom=$(( (y1 + 355) > (y2 + h2) ? (y1 + 355) : (y2 + h2) ))
  top=$(( y1 < y2 ? y1 : y2 ))
  mkdir -p docs
  import -window root -crop "$((right - x1))x$((bottom - top))+${x1}+${top}" +repage "$root/docs/window-demo$suffix.png"
  echo "wrote docs/window-demo$suffix.png"

  # Stop the batch (停止), open the second tab (Ctrl+Tab: the tabs' widths depend on the
  # language) and photograph it, then the third, and check the card still lying on the reader
  # (读卡). Positions in the window: the tab bar starts at (8, 8); a page starts about 31 pixels
  # lower.
  xdotool mousemove --window "$main" 204 135 click 1
  sleep 0.3
  xdotool windowfocus --sync "$main" key ctrl+Tab
  sleep 0.5
  import -window "$main" +repage "$root/docs/window-settings$suffix.png"
  echo "wrote docs/window-settings$suffix.png"
  xdotool windowfocus --sync "$main" key ctrl+Tab
  sleep 0.5
  xdotool mousemove --window "$main" 38 50 click 1
  sleep 0.8
  import -window "$main" +repage "$root/docs/window-record$suffix.png"
  echo "wrote docs/window-record$suffix.png"
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

shoot zh "" '模拟读写器' '演示'
shoot en "-en" 'Simulated reader' 'Demo'
