# Sourced by the end-to-end scripts that look at an X display (after wait_for.sh); pictures lie in
# the script's folder $tmp. An action's effect is waited for on the screen, not for a time:
#   mark                 a picture of the screen as it is, before an action
#   shown WHAT [AREA]    waits until the screen (only its AREA, WxH+X+Y, where given) differs from
#                        the last picture and has come to rest (the next picture alike), and keeps
#                        that as the last picture ($screen_last)
#   alike A B            two pictures alike, pixel for pixel
screen_n=0
screen_last=
alike() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }
mark() {
  screen_n=$((screen_n + 1))
  screen_last=$tmp/screen-$screen_n.png
  import -window root "$screen_last"
}
shown() {
  local area=${2:-} next=$tmp/screen-$((screen_n + 1)).png
  screen_changed() {
    import -window root "$next" || return 1
    if [ -n "$area" ]; then
      convert "$screen_last" -crop "$area" +repage "$tmp/screen-before.png"
      convert "$next" -crop "$area" +repage "$tmp/screen-now.png"
      ! alike "$tmp/screen-before.png" "$tmp/screen-now.png" || return 1
    else
      ! alike "$screen_last" "$next" || return 1
    fi
    import -window root "$tmp/screen-again.png" && alike "$next" "$tmp/screen-again.png"
  }
  wait_for "$1 on the screen" screen_changed
  screen_n=$((screen_n + 1))
  screen_last=$next
}
