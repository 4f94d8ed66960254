# The window (tq38tool.exe) and the installer under Wine, driven as a person
# would: clicks on Wine's X windows under Xvfb, what the window shows read from
# screenshots, what reached the module read from the simulator's log.
# Sourced by scripts/windows.sh, which provides WINE64, start_sim, map_ports,
# COM, logdir, work, ms_now and the pass/fail counters.

WIN_EXE=$PWD/build-win/bin/tq38tool.exe
MAIN_TITLE='TQ38 调试软件'
# Centres of the controls in the main window's client area (its fixed layout).
declare -A AT=(
  [ComboPort]="56 82"   [Combt]="136 83"       [cmdOpenPort]="131 106" [cmdClosePort]="66 107"
  [Command1]="225 95"   [Command12]="69 300"   [Command3]="272 180"    [Command28]="400 180"
  [IN1]="102 172"       [IN2]="102 204"        [IN3]="102 236"         [RY1]="468 180"
)

win_pass() { passed=$((passed + 1)); echo "PASS window: $1"; }
win_fail() {
  failed=$((failed + 1))
  echo "FAIL window: $1 (screenshots and logs in $logdir)"
  shot "fail-$(echo "$1" | tr -c 'A-Za-z0-9' '_' | cut -c1-40)"
}

# The display: Xvfb of our own, with a CJK font for Wine.
start_display() {
  local fd_file=$work/display
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$fd_file" 2> "$logdir/xvfb.log" &
  xvfb_pid=$!
  local deadline=$(($(ms_now) + 10000))
  while [ ! -s "$fd_file" ]; do
    [ "$(ms_now)" -lt "$deadline" ] || { echo "windows: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  export DISPLAY=:$(head -n 1 "$fd_file")
  # A window manager, as on a desktop: it hands the keyboard to the window
  # clicked (without one, Wine's windows never get the X input focus).
  openbox --sm-disable > "$logdir/openbox.log" 2>&1 &
  wm_pid=$!
  while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    [ "$(ms_now)" -lt "$deadline" ] || { echo "windows: openbox did not start" >&2; exit 1; }
    sleep 0.1
  done
  # Wine finds the system's fonts through fontconfig; the Song face goes into
  # the prefix's Fonts folder as well, so that GDI lists it whatever Wine's build.
  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  cp /usr/share/fonts/truetype/arphic/uming.ttc "$fonts/" 2>/dev/null || true
}
stop_display() {
  [ -n "${wm_pid:-}" ] && { kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; }
  wm_pid=
  [ -n "${xvfb_pid:-}" ] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  xvfb_pid=
  unset DISPLAY
}

shot() { import -display "$DISPLAY" -window root "$logdir/$1.png" 2>/dev/null || true; }

# wait_until MS COMMAND...: runs COMMAND every 0.1 s until it succeeds, for
# at most MS; its last status.
wait_until() {
  local deadline=$(($(ms_now) + $1))
  shift
  until "$@"; do
    [ "$(ms_now)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# find_window TITLE MS: sets WIN to the visible window whose name contains
# TITLE, waiting at most MS; 1 when there is none by then.
window_named() {
  WIN=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [ -n "$WIN" ]
}
find_window() { wait_until "$2" window_named "$1"; }

# The splash: a frameless window of the picture's width (800) with the
# copyright frame below the picture, untitled.
splash_seen() {
  local tree
  tree=$(xwininfo -root -tree 2>/dev/null || true)
  [[ $tree =~ \ 80[0-9]x(6[5-9][0-9]|7[0-9][0-9])\+ ]]
}

# client_origin: X and Y of the main window's client area on the screen
# (inside the window manager's frame).
client_origin() {
  local info
  info=$(xwininfo -id "$WIN_MAIN" 2>/dev/null)
  X=$(awk -F: '/Absolute upper-left X/ { print $2 + 0 }' <<< "$info")
  Y=$(awk -F: '/Absolute upper-left Y/ { print $2 + 0 }' <<< "$info")
}

# click NAME: a click on a control of the main window (WIN_MAIN).
click() {
  local xy
  xy=(${AT[$1]})
  client_origin
  xdotool mousemove --sync $((X + xy[0])) $((Y + xy[1])) click 1
  sleep 0.3
}

# colour NAME: the colour at a control's centre, from a screenshot.
colour() {
  local xy
  xy=(${AT[$1]})
  client_origin
  import -display "$DISPLAY" -window root "$work/c.png" 2>/dev/null
  convert "$work/c.png" -format "%[pixel:p{$((X + xy[0])),$((Y + xy[1]))}]" info: 2>/dev/null
}

# colour_changes NAME FROM MS: waits until the colour at a control's centre
# is no longer FROM, at most MS; prints the colour then.
colour_differs() { COLOUR=$(colour "$1"); [ "$COLOUR" != "$2" ]; }
colour_changes() {
  wait_until "$3" colour_differs "$1" "$2" || true
  echo "$COLOUR"
}

# sim_said NAME PATTERN MS: the simulator NAME logged a frame matching
# PATTERN ("RX ..." a request received, "TX ..." its answer: only a request
# at the module's own rate is answered) within MS.
sim_said() { wait_until "$3" grep -qE "$2" "$logdir/sim-$1.log"; }
# sim_quiet NAME QUIET MS: waits until the simulator NAME has logged nothing
# for QUIET ms, at most MS.
sim_quiet() {
  local deadline=$(($(ms_now) + $3)) size last since
  last=-1
  while [ "$(ms_now)" -lt "$deadline" ]; do
    size=$(stat -c %s "$logdir/sim-$1.log")
    if [ "$size" != "$last" ]; then last=$size; since=$(ms_now); fi
    [ $(($(ms_now) - since)) -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
# sim_count NAME PATTERN: how many frames matching PATTERN NAME logged.
sim_count() { grep -cE "$2" "$logdir/sim-$1.log" || true; }

# colour_changes NAME FROM MS: waits until the colour at a control's centre
# is no longer FROM, at most MS; prints the colour then.
colour_changes() {
  local deadline=$(($(ms_now) + $3)) c
  while :; do
    c=$(colour "$1")
    [ "$c" != "$2" ] || [ "$(ms_now)" -ge "$deadline" ] && break
    sleep 0.1
  done
  echo "$c"
}

# start_window EXE: starts the window; waits (60 s at most) for the main
# window or the warning box, whichever comes first. Sets WIN_MAIN (the main
# window, when it is up), WIN_BOX (the box, when it is up) and SPLASH_SEEN.
start_window() {
  : > "$logdir/window.log"
  "$WINE64" "$1" >> "$logdir/window.log" 2>&1 &
  window_pid=$!
  WIN_MAIN= WIN_BOX= SPLASH_SEEN=0
  local deadline=$(($(ms_now) + 60000))
  while [ "$(ms_now)" -lt "$deadline" ]; do
    splash_seen && SPLASH_SEEN=1
    if find_window "$MAIN_TITLE" 0; then
      WIN_MAIN=$WIN
      [ -n "${TQ38_WINE_DEBUG:-}" ] && xwininfo -root -tree > "$logdir/tree-main.txt" 2>&1
      return 0
    fi
    if find_window '警告' 0; then
      WIN_BOX=$WIN
      [ -n "${TQ38_WINE_DEBUG:-}" ] && xwininfo -root -tree > "$logdir/tree-box.txt" 2>&1
      return 0
    fi
    sleep 0.05
  done
  return 1
}
stop_window() {
  [ -n "${window_pid:-}" ] || return 0
  "$WINE64" taskkill /f /im tq38tool.exe >> "$logdir/wine.log" 2>&1 || true
  wait "$window_pid" 2>/dev/null || true
  window_pid=
}

stored_setting() {
  { "$WINE64" reg query 'HKCU\Software\tq38tool\Config' /v "$1" 2>/dev/null || true; } | tr -d '\r' |
    awk -v k="$1" '$1 == k { print $NF }'
}

# pick LIST STEPS: opens a drop-down list with a click and moves its
# selection STEPS entries down with the keyboard, as a person would.
pick() {
  click "$1"
  [ -n "${TQ38_WINE_DEBUG:-}" ] && shot "pick-$1-open"
  local i
  for ((i = 0; i < $2; i++)); do xdotool key Down; sleep 0.05; done
  [ -n "${TQ38_WINE_DEBUG:-}" ] && shot "pick-$1-moved"
  xdotool key Return
  sleep 0.3
  [ -n "${TQ38_WINE_DEBUG:-}" ] && shot "pick-$1-done"
  return 0
}

# Every COM number the window looks at (1 to 100) is mapped: to a module, or
# to a device that does not exist.
map_window_ports() {
  local n
  for n in $(seq 1 100); do [ -n "${COM[$n]:-}" ] || COM[$n]=/dev/tq38-no-such-device; done
  map_ports
}

window_stage() {
  local t=$(ms_now)
  start_display

  # 1. No COM port: the splash, the main window, the "未发现串口!" box.
  unset COM; declare -gA COM
  map_window_ports
  if start_window "$WIN_EXE" && [ -n "$WIN_BOX" ]; then
    [ "$SPLASH_SEEN" = 1 ] && win_pass "the splash came first" || win_fail "no splash before the box"
    shot window-no-port
    win_pass "no COM port: the warning box"
    xdotool key Return
    if find_window "$MAIN_TITLE" 10000; then
      win_pass "the main window is up with its title once the box is closed"
    else
      win_fail "no main window after the box"
    fi
  else
    win_fail "no COM port: no warning box within 60 s"
  fi
  stop_window

  # 2. A module on COM3 at 19200, inputs 1 and 3 on: 打开, 读取所有, a relay.
  unset COM; declare -gA COM
  SIM_LOG=
  start_sim win19200 --baud 19200 --inputs 0x5;   COM[3]=$SIM_DEV
  start_sim winsearch --baud 38400;                COM[4]=$SIM_DEV
  start_sim winecho --echo --mute;                 COM[2]=$SIM_DEV
  local search_ports=("${COM[2]}" "${COM[4]}")
  unset SIM_LOG
  map_window_ports
  "$WINE64" reg delete 'HKCU\Software\tq38tool' /f >> "$logdir/wine.log" 2>&1 || true
  if ! start_window "$WIN_EXE" || [ -z "$WIN_MAIN" ]; then
    win_fail "no main window with a module on COM3"
    stop_display
    return
  fi
  # The port list holds COM2, COM3, COM4; the rate list starts at 300 and
  # 19200 is its 7th entry.
  pick ComboPort 1
  pick Combt 6
  click cmdOpenPort
  local in_before ry_before
  in_before=$(colour IN1)
  ry_before=$(colour RY1)
  click Command12
  if sim_said win19200 'TX 00 03 02 00 05' 3000; then
    win_pass "读取所有 reached the module on COM3 at 19200"
  else
    win_fail "读取所有 did not reach the module on COM3 at 19200"
  fi
  local in1 in2 in3
  in1=$(colour_changes IN1 "$in_before" 3000); in2=$(colour IN2); in3=$(colour IN3)
  if [ "$in1" = "$in3" ] && [ "$in1" != "$in2" ] && [ "$in1" != "$in_before" ]; then
    win_pass "the input indicators show inputs 1 and 3 on"
  else
    win_fail "input indicators: IN1 $in1, IN2 $in2, IN3 $in3 (before the read: $in_before)"
  fi
  click Command3
  sim_said win19200 'TX 00 06 00 3C 00 01' 3000 && win_pass "打开1 reached the module" ||
    win_fail "打开1 did not reach the module"
  click Command28
  local ry_after
  ry_after=$(colour_changes RY1 "$ry_before" 3000)
  [ "$ry_after" != "$ry_before" ] && win_pass "RY1 changed colour after 读取1 ($ry_before -> $ry_after)" ||
    win_fail "RY1 did not change colour ($ry_before)"
  shot window-module
  # The main window in its frame, as in docs/screenshot-wine.png.
  import -display "$DISPLAY" -frame -window "$WIN_MAIN" "$logdir/screenshot-wine.png" 2>/dev/null || true
  click cmdClosePort
  local port rate
  port=$(stored_setting ComPort); rate=$(stored_setting Baudrate)
  [ "$port" = 1 ] && [ "$rate" = 6 ] && win_pass "COM3 and 19200 stored in HKCU\\Software\\tq38tool" ||
    win_fail "stored settings: ComPort '$port', Baudrate '$rate' (expected 1 and 6)"
  stop_window

  # 3. After a restart: the same port and rate, 打开 and 读取所有 reach the module.
  local before
  before=$(sim_count win19200 'TX 00 03 02 00 05')
  if start_window "$WIN_EXE" && [ -n "$WIN_MAIN" ]; then
    click cmdOpenPort
    click Command12
    local after deadline=$(($(ms_now) + 3000))
    while :; do
      after=$(sim_count win19200 'TX 00 03 02 00 05')
      [ "$after" -gt "$before" ] || [ "$(ms_now)" -ge "$deadline" ] && break
      sleep 0.1
    done
    [ "$after" -gt "$before" ] && win_pass "after a restart COM3 at 19200 is selected again" ||
      win_fail "after a restart 读取所有 did not reach COM3 at 19200"
    click cmdClosePort
  else
    win_fail "no main window at the restart"
  fi
  stop_window

  # 4. 自动查找: the module at 38400 on COM4, an echoing adapter without a
  # module on COM2, nothing on COM1 and COM3.
  unset COM; declare -gA COM
  COM[2]=${search_ports[0]}
  COM[4]=${search_ports[1]}
  map_window_ports
  if start_window "$WIN_EXE" && [ -n "$WIN_MAIN" ]; then
    click Command1
    # The search ends with the module's answer to its probe (ten bytes of
    # registers 0 to 4), and the module hears nothing more from it. Then
    # 打开 and 读取所有: the module answers the read only at its own rate,
    # 38400, which nothing but the search selected (the stored rate is 19200).
    if sim_said winsearch 'TX 00 03 0A' 120000; then
      sim_quiet winsearch 1000 10000
      click cmdOpenPort
      click Command12
      local heard=0
      sim_said winsearch 'TX 00 03 02' 3000 && heard=1
      shot window-search
      if [ "$heard" = 1 ]; then
        win_pass "自动查找 selected COM4 at 38400"
      else
        win_fail "after 自动查找, 读取所有 did not reach COM4 at 38400"
      fi
      click cmdClosePort
    else
      win_fail "自动查找 never probed COM4 at 38400"
    fi
  else
    win_fail "no main window for the search"
  fi
  stop_window

  # 5. The installer: silent install, the installed window starts, silent uninstall.
  local setup
  setup=$(ls build-win/TQ38Tool-*-setup.exe 2>/dev/null | head -n 1)
  local dir="$WINEPREFIX/drive_c/Program Files/TQ38 Tool"
  if [ -z "$setup" ]; then
    win_fail "no installer in build-win"
  else
    "$WINE64" "$setup" /S >> "$logdir/wine.log" 2>&1 || true
    if [ -f "$dir/tq38tool.exe" ] && [ -f "$dir/tq38ctl.exe" ] && [ -f "$dir/Uninstall.exe" ] &&
       ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TQ38 Tool/"*.lnk > /dev/null 2>&1 &&
       "$WINE64" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TQ38Tool' /v DisplayVersion \
         2>/dev/null | grep -q "$(basename "$setup" | sed -E 's/TQ38Tool-(.*)-setup.exe/\1/')"; then
      win_pass "silent install: programs, Start-menu entry, installed-programs entry with the version"
    else
      win_fail "silent install incomplete"
    fi
    if start_window 'C:\Program Files\TQ38 Tool\tq38tool.exe'; then
      win_pass "the installed window starts"
    else
      win_fail "the installed window did not start"
    fi
    stop_window
    # The uninstaller runs a copy of itself from the temporary folder and
    # returns at once: its work is awaited.
    "$WINE64" "$dir/Uninstall.exe" /S >> "$logdir/wine.log" 2>&1 || true
    local deadline=$(($(ms_now) + 30000))
    while [ -e "$dir" ] && [ "$(ms_now)" -lt "$deadline" ]; do sleep 0.2; done
    if [ ! -e "$dir" ] && ! "$WINE64" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TQ38Tool' \
         > /dev/null 2>&1; then
      win_pass "silent uninstall removed the files and the entry"
    else
      win_fail "silent uninstall left $(ls "$dir" 2>/dev/null | tr '\n' ' ')"
    fi
  fi
  stop_display
  echo "windows: the window and the installer under Wine took $(($(ms_now) - t)) ms"
}
