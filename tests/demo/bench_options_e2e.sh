#!/usr/bin/env bash
# Starts the simulated test bench with Qt's window options, as run-demo passes them, on the
# platform the third argument names, and waits until it has opened its calibrator:
#   bench_options_e2e.sh ROOT BUILD offscreen   no display; Qt leaves the X11 spellings of its
#                                               options to the program there, as on Wayland
#   bench_options_e2e.sh ROOT BUILD xcb         on an Xvfb display of this script's own: the window
#                                               also has the title and the geometry it was given
set -euo pipefail
root=$1
build=$2
platform=$3
if [ "$platform" = xcb ] && [ -z "${TLV_BENCH_E2E_DISPLAY:-}" ]; then
  # Scripts started side by side look for a free display from different numbers, so two
  # seldom start their X servers on the same one at once.
  # The server stays as it is when its last client goes (-noreset): otherwise a short client
  # (xdotool, xprop) that ends just as the program connects resets it under that connection.
  TLV_BENCH_E2E_DISPLAY=1 exec xvfb-run -n $((100 + RANDOM % 800)) -a -s "-noreset -screen 0 1760x900x24" bash "$0" "$@"
fi
tmp=$(mktemp -d /tmp/tlv-bench-options-XXXXXX)
bench_pid=
finish() {
  [ -n "$bench_pid" ] && kill "$bench_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT
fail() {
  echo "FAILED: $*"
  echo "--- bench"; cat "$tmp/bench.txt" 2>/dev/null || true
  exit 1
}
. "$root/tests/e2e_support/wait_for.sh"

mkdir -m 700 "$tmp/run"
export XDG_RUNTIME_DIR=$tmp/run QT_QPA_PLATFORM=$platform SGXDRV_SIMULATOR=1 TLV_SIM_LINK="tlv-bench-options-$$"
[ "$platform" = xcb ] || unset DISPLAY WAYLAND_DISPLAY
title="Стенд у окна мастера"
# One dash or two, as Qt takes them.
"$build/out/tlverify-bench" --ini "$build/out/TLVerify.INI" -geometry 760x600+980+0 --title "$title" \
  -icon "$tmp/none.png" > "$tmp/bench.txt" 2>&1 &
bench_pid=$!
watch_pid=$bench_pid
watch_name=tlverify-bench
wait_for "the bench's calibrator" grep -qxF "tlverify-bench: Калибратор SIM0001 подключён. Сигнал не подаётся." \
  "$tmp/bench.txt"
if [ "$platform" = xcb ]; then
  win=$(xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1)
  [ -n "$win" ] || fail "no window titled $title"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  [ "$WIDTH" = 760 ] && [ "$HEIGHT" = 600 ] || fail "the bench is ${WIDTH}x$HEIGHT, not 760x600"
  [ "$X" = 980 ] && [ "$Y" = 0 ] || fail "the bench stands at $X,$Y, not 980,0"
fi
kill -0 "$bench_pid" 2>/dev/null || fail "the bench ended"
echo "tlverify-bench: started with Qt's window options on $platform"
