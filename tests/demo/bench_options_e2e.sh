#!/usr/bin/env bash
# Starts the simulated test bench with Qt's window options, as run-demo passes them, on the
# platform the third argument names, and waits until it has opened its calibrator:
#   bench_options_e2e.sh ROOT BUILD offscreen   no display; Qt leaves the X11 spellings of its
#                                               options to the program there, as on Wayland
#   bench_options_e2e.sh ROOT BUILD xcb         on an Xvfb display of this script's own: the window
#                                               also has the title and the geometry it was given
#   bench_options_e2e.sh ROOT BUILD xcb WIDTH   the same, WIDTH pixels wide (run-demo narrows it down
#                                               to 480); then, with real clicks, a signal of the dip
#                                               page is played, one of the overvoltage page (whose
#                                               title is long) and its overvoltage: the status line
#                                               may wrap, the buttons stay where they were. The
#                                               three pictures, one above the other, are kept as
#                                               BUILD/artifacts/bench-status-WIDTH.png
set -euo pipefail
root=$1
build=$2
platform=$3
width=${4:-}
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
. "$root/tests/e2e_support/screen.sh"

mkdir -m 700 "$tmp/run"
export XDG_RUNTIME_DIR=$tmp/run QT_QPA_PLATFORM=$platform SGXDRV_SIMULATOR=1 TLV_SIM_LINK="tlv-bench-options-$$"
[ "$platform" = xcb ] || unset DISPLAY WAYLAND_DISPLAY
title="Стенд у окна мастера"
# One dash or two, as Qt takes them.
"$build/out/tlverify-bench" --ini "$build/out/TLVerify.INI" -geometry "${width:-760}x600+980+0" --title "$title" \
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
  [ "$WIDTH" = "${width:-760}" ] && [ "$HEIGHT" = 600 ] || fail "the bench is ${WIDTH}x$HEIGHT, not ${width:-760}x600"
  [ "$X" = 980 ] && [ "$Y" = 0 ] || fail "the bench stands at $X,$Y, not 980,0"
fi
if [ -n "$width" ]; then
  # The places of the tabs, of the first signal and of "Снять сигнал" in the window (no window
  # manager: the window stands where it was put). The buttons are pressed from the keyboard, so
  # that "Снять сигнал", which neither the mouse nor the focus rests on, looks the same in every
  # picture where it stands in the same place.
  dip_tab=190,24 overvoltage_tab=270,24 first_signal=40,69 stop=96x28+118+566
  at() { echo $((X + ${1%,*})) $((Y + ${1#*,})); }
  # shellcheck disable=SC2046
  click() { xdotool mousemove $(at "$1") click 1; }
  IFS=x+ read -r sw sh sx sy <<< "$stop"
  stop_area=${sw}x${sh}+$((X + sx))+$((Y + sy))
  mark
  status() { grep -qxF "tlverify-bench: $1" "$tmp/bench.txt"; }
  pictures=()
  # "Снять сигнал" of the last picture, kept as stop-NAME.png.
  keep() {
    convert "$screen_last" -crop "$stop_area" +repage "$tmp/stop-$1.png"
    pictures+=("$screen_last")
  }
  # A signal of a page: its tab, the signal selected, "Подать сигнал" (the next in the focus chain).
  play() {
    click "$1"
    shown "the tab $2"
    click "$first_signal"
    shown "the first signal of $2 selected"
    xdotool key Tab space
    wait_for "the signal of $2 played" status "Подаётся испытательный сигнал № 1 ($2)."
    # "Снять сигнал" enabled.
    shown "the signal of $2 played" "$stop_area"
  }
  play "$dip_tab" "Провал напряжения"
  keep dip
  xdotool key Tab space                                  # "Снять сигнал"
  wait_for "the signal stopped" status "Сигнал снят."
  shown "the signal stopped" "$stop_area"
  play "$overvoltage_tab" "Коэффициент временного перенапряжения"
  keep title
  xdotool key Tab Tab space                              # "Провал / перенапряжение"
  wait_for "the overvoltage started" status \
    "Подаётся испытательный сигнал № 1 (Коэффициент временного перенапряжения); подано перенапряжение."
  shown "the overvoltage started"
  keep overvoltage
  mkdir -p "$build/artifacts"
  convert "${pictures[@]}" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage -append "$build/artifacts/bench-status-$width.png"
  for state in title overvoltage; do
    alike "$tmp/stop-dip.png" "$tmp/stop-$state.png" ||
      fail "the bench's buttons moved (a signal of the dip page played, then the $state state; pictures in $build/artifacts/bench-status-$width.png)"
  done
fi
kill -0 "$bench_pid" 2>/dev/null || fail "the bench ended"
echo "tlverify-bench: started with Qt's window options on $platform${width:+, ${width} pixels wide; its buttons stayed where they were}"
