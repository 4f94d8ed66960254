#!/usr/bin/env bash
# The Windows build, tested under Wine.
#
# Builds the Windows programs with MinGW-w64 into build-win/bin/ (x86_64,
# statically linked: one .exe each, nothing beside it): tq38tool.exe against
# Qt for Windows (built once by scripts/qt-windows.sh into a cache), tq38ctl.exe,
# tq38sim.exe and the port layer's test program; then the installer
# build-win/TQ38Tool-<version>-setup.exe and the portable .zip. Then runs the
# tests under Wine (/usr/lib/wine/wine64, the loader behind Debian's wine
# command) against tq38sim on pseudo-terminals, each mapped to a COM
# number in the Wine registry: the port layer, tq38ctl.exe beside the Linux
# build (also through device servers and Modbus TCP gateways on 127.0.0.1),
# tq38sim.exe worked by tq38ctl.exe, and the window and the installer (in
# Chinese and English) on Xvfb. Logs and screenshots go to build-win/wine/.
#
#   scripts/windows.sh            build and run
#   TQ38_WINE_RUN=0 scripts/windows.sh   build only
#   TQ38_WINE_WINDOW_ONLY=1 scripts/windows.sh   only the window and the installer under Wine
#   TQ38_JOBS=N                   parallel build jobs (default: every processor)
#
# Needs the Linux tq38sim and tq38ctl (build/bin; built here) and
# the packages of scripts/setup.sh (wine64, wine, g++-mingw-w64-x86-64-posix, nsis, ...).
#
# Wine maps the system's /dev/ttyS* to the lowest free COM numbers by itself;
# /dev/ttyS0 may be the kernel console. So every COM number a test opens is
# mapped in the registry to a device of ours, and the mapping is checked
# before any program runs.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TQ38_JOBS:-$(nproc 2>/dev/null || echo 2)}
# The Windows programs this script builds.
WIN_TARGETS=(test_portlayer_win tq38ctl tq38tool)
# The simulated module for Windows users (a device server and a gateway).
WIN_TARGETS+=(tq38sim)

ms_now() { echo $(($(date +%s%N) / 1000000)); }
stage_start=$(ms_now)

# --- build -------------------------------------------------------------------
t=$(ms_now)
qt_prefix=$(bash scripts/qt-windows.sh | tail -n 1)
echo "windows: Qt for Windows ready in $(($(ms_now) - t)) ms ($qt_prefix)"
t=$(ms_now)
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
      -DQT_HOST_PATH=/usr --no-warn-unused-cli > /dev/null
cmake --build build-win --target "${WIN_TARGETS[@]}" windows_packages -j"$jobs"
echo "windows: build took $(($(ms_now) - t)) ms"
for t in "${WIN_TARGETS[@]}"; do
  exe=build-win/bin/$t.exe
  # One file: no DLL of the compiler's runtime or of Qt may be needed beside it.
  if x86_64-w64-mingw32-objdump -p "$exe" | grep -qiE 'DLL Name: *(libstdc|libgcc|libwinpthread|Qt6)'; then
    echo "windows: $exe needs a MinGW runtime or Qt DLL (not statically linked)" >&2
    exit 1
  fi
  echo "windows: $exe $(stat -c %s "$exe") bytes"
done
for f in build-win/TQ38Tool-*-setup.exe build-win/TQ38Tool-*-portable.zip; do
  echo "windows: $f $(stat -c %s "$f") bytes"
done
[ "${TQ38_WINE_RUN:-1}" = 0 ] && exit 0

# --- the simulated modules, and the Linux tq38ctl to compare with ---------------
[ -f build/CMakeCache.txt ] || cmake -S . -B build > /dev/null
cmake --build build --target tq38sim tq38ctl -j"$jobs" > /dev/null

WINE64=/usr/lib/wine/wine64
[ -x "$WINE64" ] || WINE64=$(command -v wine64)
WINESERVER=/usr/lib/wine/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)

logdir=$PWD/build-win/wine
rm -rf "$logdir"
mkdir -p "$logdir"
# The prefix and the FIFOs live in the build tree, beside the programs that run.
work=$(mktemp -d "$PWD/build-win/wine-run.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINE64 WINESERVER TQ38_WINE_LOGDIR=$logdir TQ38_WINE_WORK=$work
unset DISPLAY WAYLAND_DISPLAY
# The window's driver and the port mapping (Debian's python3, standard library only).
driver() { /usr/bin/python3 scripts/wine_window.py "$@"; }

sim_pids=()
cleanup() {
  # Only the processes started here, by their ids, and this prefix's wineserver.
  "$WINESERVER" -k 2>/dev/null || true
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_sim NAME ARGS...: starts tq38sim, sets SIM_DEV to its device. It logs
# no frames unless SIM_LOG is set (empty: every frame in sim-NAME.log).
start_sim() {
  local name=$1
  shift
  mkfifo "$work/$name.out"
  build/bin/tq38sim ${SIM_LOG---quiet} "$@" < /dev/null > "$work/$name.out" 2> "$logdir/sim-$name.log" &
  sim_pids+=($!)
  exec {fd}< "$work/$name.out"
  if ! read -r -t 10 SIM_DEV <&"$fd" || [ ! -c "$SIM_DEV" ]; then
    echo "windows: tq38sim $name did not start (see $logdir/sim-$name.log)" >&2
    exit 1
  fi
}

# map_ports: maps the COM numbers of COM (the others unmapped) and waits until
# Wine has made every link; the wineserver is left running.
declare -A COM
map_ports() {
  local n args=()
  for n in "${!COM[@]}"; do args+=("$n=${COM[$n]}"); done
  driver map-ports "${args[@]}"
}

t0=$(ms_now)
mkdir -p "$WINEPREFIX"
"$WINE64" wineboot --init >> "$logdir/wine.log" 2>&1
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true
prefix_ms=$(($(ms_now) - t0))

passed=0
failed=0

# run_test NAME ARGS...: runs build-win/bin/NAME.exe under Wine; its last line
# is "N passed, N failed".
run_test() {
  local name=$1
  shift
  local t rc=0
  t=$(ms_now)
  "$WINE64" "build-win/bin/$name.exe" "$@" 2>> "$logdir/wine.log" | tr -d '\r' | tee "$logdir/$name.log" || rc=$?
  echo "windows: $name took $(($(ms_now) - t)) ms"
  count_summary "$name" "$(tail -n 1 "$logdir/$name.log")" "$rc"
}
# count_summary NAME LINE STATUS: adds a "N passed, N failed" line to the counts.
count_summary() {
  if [[ "$2" =~ ^([a-z]+:\ )?([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[2]))
    failed=$((failed + BASH_REMATCH[3]))
  else
    failed=$((failed + 1))
    echo "windows: $1 ended without its summary line (status $3)" >&2
  fi
}

# --- the port layer --------------------------------------------------------------
# test_portlayer_win.exe: the port layer's contract on the Win32 backend (COM11,
# a line of tests/wine/pty_peer.py: a fresh pseudo-terminal for each case,
# behind the link COM11 is mapped to), on TCP over Winsock and in memory; then
# modules on COM ports, Winsock's errors and the SetupAPI port list.
port_layer_tests() {
  unset COM; declare -gA COM
  start_sim sim9600 --baud 9600;                      COM[1]=$SIM_DEV
  start_sim stall --baud 9600 --stall;                COM[2]=$SIM_DEV
  COM[3]=/dev/tq38-no-such-device
  start_server pty-peer /usr/bin/python3 tests/wine/pty_peer.py "$work/line"
  COM[11]=$work/line
  start_sim sim115200 --baud 115200;                  COM[12]=$SIM_DEV
  map_ports
  echo "windows: COM1 module 9600, COM2 stalled line, COM3 missing, COM11 a line of pty_peer.py, COM12 module 115200"
  run_test test_portlayer_win --line 11 --peer "${SERVER_URL##*:}" --sim 1 --stall 2 --missing 3 --fast 12
}

# --- tq38ctl.exe: the same commands as the Linux tq38ctl ----------------------
# Each command runs under Wine and on Linux (TQ38_PORTS gives the Linux build
# the same COM numbers); standard output, standard error and the exit code
# must match once device names are replaced by <device> and times in JSON by 0,
# and the exit code must be the one expected. Commands that change a module
# (relays, baud) and print what it held run against a module of their own on
# each side (COM3, COM4, COM5), so that both sides see the same states.

# normalise: device names, TCP ports and JSON times out of the way, line ends as on Linux.
normalise() {
  tr -d '\r' | sed -E -e 's#/dev/pts/[0-9]+|/dev/tq38-no-such-device#<device>#g' \
                      -e 's#\\\\\\\\\.\\\\COM[0-9]+#<device>#g' -e 's#\\\\\.\\COM[0-9]+#<device>#g' \
                      -e 's#"ms": [0-9]+#"ms": 0#g' -e 's#127\.0\.0\.1:[0-9]+#127.0.0.1:<port>#g' \
                      -e 's#"time": "[0-9T:.-]+"#"time": "<time>"#g'
}


# ctl_case EXIT WHAT ARGS...: WHAT is "all" (output, errors and exit code
# alike), "summary" (the same without the JSON list of a scan's probes: what
# each probe heard within its 100 ms at the fast rates depends on the load)
# or "exit" (the exit code alike: the error names the system's own fix).
ctl_case() {
  local want=$1 what=$2
  shift 2
  WIN_ARGS=("$@")
  LINUX_ARGS=("$@")
  ctl_compare "$want" "$what" "tq38ctl $*"
}
# ctl_compare EXIT WHAT NAME: ctl_case's run and judgement, with the arguments
# of each side in WIN_ARGS and LINUX_ARGS.
ctl_compare() {
  local want=$1 what=$2 name=$3 wrc=0 lrc=0 wpid
  if [ "${CTL_AT_ONCE:-0}" = 1 ]; then
    # Each side has servers of its own or one that takes both: the two run at once.
    "$WINE64" build-win/bin/tq38ctl.exe "${WIN_ARGS[@]}" > "$work/w.out" 2> "$work/w.err" &
    wpid=$!
    TQ38_PORTS=$linux_ports build/bin/tq38ctl "${LINUX_ARGS[@]}" > "$work/l.out" 2> "$work/l.err" || lrc=$?
    wait "$wpid" || wrc=$?
  else
    "$WINE64" build-win/bin/tq38ctl.exe "${WIN_ARGS[@]}" > "$work/w.out" 2> "$work/w.err" || wrc=$?
    TQ38_PORTS=$linux_ports build/bin/tq38ctl "${LINUX_ARGS[@]}" > "$work/l.out" 2> "$work/l.err" || lrc=$?
  fi
  # tq38ctl always says something, on success and on failure alike. Wine
  # once (in some hundreds of runs) ended a run with exit 1 and not a byte of
  # output; such a run is repeated once, in the open: a second silent run
  # fails the case.
  if [ "$wrc" != "$want" ] && [ ! -s "$work/w.out" ] && [ ! -s "$work/w.err" ]; then
    echo "windows: $name: exit $wrc under Wine and no output at all; running it once more"
    echo "== $name: exit $wrc (Wine) and no output; run once more" >> "$logdir/tq38ctl.log"
    wrc=0
    "$WINE64" build-win/bin/tq38ctl.exe "${WIN_ARGS[@]}" > "$work/w.out" 2> "$work/w.err" || wrc=$?
  fi
  {
    echo "== $name: exit $wrc (Wine) / $lrc (Linux)"
    echo "-- Wine:"; cat "$work/w.out" "$work/w.err" | tr -d '\r'
    echo "-- Linux:"; cat "$work/l.out" "$work/l.err"
  } >> "$logdir/tq38ctl.log"
  local ok=1
  [ "$wrc" = "$want" ] && [ "$lrc" = "$want" ] || ok=0
  if [ "$what" != exit ]; then
    normalise < "$work/w.out" > "$work/w.norm"
    normalise < "$work/l.out" > "$work/l.norm"
    local drop=()
    [ "$what" = summary ] && drop=(--drop probes)
    driver same-output "${drop[@]}" "$work/w.norm" "$work/l.norm" || ok=0
    cmp -s <(normalise < "$work/w.err") <(normalise < "$work/l.err") || ok=0
  fi
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
    echo "PASS $name (exit $want)"
  else
    failed=$((failed + 1))
    echo "FAIL $name: exit $wrc under Wine, $lrc on Linux, expected $want; outputs in $logdir/tq38ctl.log"
    diff <(normalise < "$work/w.out"; normalise < "$work/w.err") <(normalise < "$work/l.out"; normalise < "$work/l.err") | head -20 || true
  fi
}

ctl_tests() {
  local t_ctl
  t_ctl=$(ms_now)
  unset COM LCOM
  declare -gA COM LCOM
  COM[1]=/dev/tq38-no-such-device
  start_sim echo-none --echo --mute;                   COM[2]=$SIM_DEV
  start_sim ctl --baud 9600 --inputs 0x5;              COM[3]=$SIM_DEV
  start_sim baud-win --baud 9600;                      COM[4]=$SIM_DEV
  start_sim echo-module --echo --baud 9600;            COM[5]=$SIM_DEV
  local n
  for n in "${!COM[@]}"; do LCOM[$n]=${COM[$n]}; done
  start_sim ctl-linux --baud 9600 --inputs 0x5;        LCOM[3]=$SIM_DEV
  start_sim baud-linux --baud 9600;                    LCOM[4]=$SIM_DEV
  start_sim echo-module-linux --echo --baud 9600;      LCOM[5]=$SIM_DEV
  map_ports
  echo "windows: tq38ctl: COM1 missing, COM2 echoing adapter without module, COM3 module 9600, COM4 module 9600," \
       "COM5 module 9600 behind an echoing adapter (COM3 to COM5 one each side)"
  linux_ports="${LCOM[1]}:${LCOM[2]}:${LCOM[3]}:${LCOM[4]}:${LCOM[5]}"

  # Commands that must succeed get a generous reply timeout, for a loaded
  # machine (the default timeout is tested on Linux on its own); those that wait
  # in vain keep the default, and say so alike.
  local T="--timeout 2000" json
  for json in "" --json; do
    ctl_case 0 all --port COM3 $T $json relay 1 on
    ctl_case 0 all --port COM3 $T $json relay 1 get
    ctl_case 0 all --port COM3 $T $json input all
    ctl_case 0 all --port COM3 $T $json address
    ctl_case 0 all --port COM3 $json ports
    ctl_case 2 exit --port COM1 $json relay 1 get
    # The adapter's echo: reads work, a write is never confirmed by the echo alone.
    ctl_case 0 all --port COM5 $T $json input all
    ctl_case 0 all --port COM5 $T --echo $json relay 2 on
    ctl_case 0 all --port COM5 $T $json relay 2 off
    ctl_case 1 all --port COM2 $json relay 1 get
    ctl_case 1 all --port COM2 $json relay 1 on
    ctl_case 1 all --port COM2 --echo $json relay 1 on
  done
  ctl_case 0 all --port COM4 $T baud 19200
  ctl_case 0 all --port COM4 $T --baud 19200 --json baud
  ctl_case 0 all scan --ports 1-4
  ctl_case 0 summary --json scan --ports 1-4
  ctl_case 0 summary --json scan --sequential --ports 1-4
  # Several ports checked at once (a port layer each); COM1 does not open and fails its module only.
  ctl_case 0 all --ports 3 $T test
  ctl_case 1 exit --ports 1,3 $T test
  # A report named outside the ANSI code page goes through the wide-character
  # calls: it is written whole, under its own name.
  local report="$work/报告.csv" rrc=0
  rm -f "$report"
  "$WINE64" build-win/bin/tq38ctl.exe --ports 3 $T test --report "Z:${report//\//\\}" \
    > "$work/r.out" 2> "$work/r.err" || rrc=$?
  { echo "== tq38ctl test --report 报告.csv: exit $rrc (Wine)"; cat "$work/r.out" "$work/r.err" | tr -d '\r'; } \
    >> "$logdir/tq38ctl.log"
  if [ "$rrc" = 0 ] && [ -s "$report" ]; then
    passed=$((passed + 1))
    echo "PASS tq38ctl test --report 报告.csv (a Chinese file name, written whole)"
  else
    failed=$((failed + 1))
    echo "FAIL tq38ctl test --report 报告.csv: exit $rrc; files: $(ls "$work" | tr '\n' ' ')"
  fi
  # Only ASCII digits are numbers: a full-width or subscript digit is refused, nothing sent.
  ctl_case 2 all --port COM3 relay ３ on
  ctl_case 2 all --port COM3 relay ₂ on
  ctl_case 2 all --port COM3 address ２５
  echo "windows: tq38ctl.exe against the Linux build took $(($(ms_now) - t_ctl)) ms"
}

# line_tests: one module through tq38ctl.exe line: found at 9600, set to station
# 21 at 19200, checked on its loop-back, certified; the progress says done.
line_tests() {
  local rc=0 name="tq38ctl.exe line, one module"
  unset COM
  declare -gA COM
  start_sim line --loopback --baud 9600;               COM[6]=$SIM_DEV
  map_ports
  mkdir -p "$work/plan-line/certs"
  printf 'position,address,baud,check\nWine slot 1,21,19200,yes\n' > "$work/plan-line/plan.csv"
  timeout 120 "$WINE64" build-win/bin/tq38ctl.exe --port COM6 --timeout 2000 line --plan "Z:$work/plan-line/plan.csv" \
    --certificates "Z:$work/plan-line/certs" --operator wine > "$work/plan-line.out" 2> "$work/plan-line.err" || rc=$?
  { echo "== $name: exit $rc"; tr -d '\r' < "$work/plan-line.out"; tr -d '\r' < "$work/plan-line.err"; } >> "$logdir/tq38ctl.log"
  if [ "$rc" = 0 ] && grep -q '^done' "$work/plan-line/plan.csv.progress" &&
     grep -q '"schema": "tq38-certificate/1"' "$work/plan-line/certs"/A021-*.json &&
     tr -d '\r' < "$work/plan-line.out" | grep -q '^PASS "Wine slot 1" (line 2): station address 21, 19200 bit/s, checked'; then
    passed=$((passed + 1))
    echo "PASS $name (exit 0)"
  else
    failed=$((failed + 1))
    echo "FAIL $name: exit $rc; outputs in $logdir/tq38ctl.log"
    tr -d '\r' < "$work/plan-line.out" | tail -5
    tr -d '\r' < "$work/plan-line.err" | tail -5
  fi
}

# --- tq38ctl.exe through device servers and Modbus TCP gateways ----------------
# Servers on Linux, on 127.0.0.1: tq38sim's device server (--tcp) and gateway
# (--modbus-tcp), Debian's pymodbus server, and a server that drops every
# connection. Each command runs under Wine and on Linux and must give the same
# output, errors and exit code (ports and times set aside, see normalise).
# Both sides of a command run at once: the servers of tq38sim are one per
# side, and pymodbus and the dropping servers serve both connections alike.

# start_server NAME COMMAND...: starts a server whose first line is its
# address (tcp://127.0.0.1:PORT, modbus-tcp://...) and sets SERVER_URL to it.
# It runs while its standard input, a FIFO held open here, stays open.
start_server() {
  local name=$1 out keep
  shift
  mkfifo "$work/$name.in" "$work/$name.out"
  exec {keep}<> "$work/$name.in"
  "$@" < "$work/$name.in" > "$work/$name.out" 2> "$logdir/server-$name.log" &
  sim_pids+=($!)
  exec {out}< "$work/$name.out"
  if ! read -r -t 30 SERVER_URL <&"$out" || [[ "$SERVER_URL" != *tcp://127.0.0.1:* ]]; then
    echo "windows: server $name did not start (see $logdir/server-$name.log)" >&2
    exit 1
  fi
}

# start_net_sim NAME ARGS...: tq38sim with a device server and a gateway in
# front of its module; sets SIM_TCP and SIM_GATEWAY to their addresses.
start_net_sim() {
  start_sim "$@" --tcp 0 --modbus-tcp 0
  if ! read -r -t 10 SIM_TCP <&"$fd" || ! read -r -t 10 SIM_GATEWAY <&"$fd"; then
    echo "windows: tq38sim $1 gave no tcp:// and modbus-tcp:// addresses" >&2
    exit 1
  fi
}

# net_case EXIT WHAT ARGS...: ctl_case with @NAME@ in ARGS replaced by
# NET_WIN[NAME] under Wine and NET_LINUX[NAME] on Linux.
declare -A NET_WIN NET_LINUX
net_case() {
  local want=$1 what=$2 a k wa la
  shift 2
  WIN_ARGS=()
  LINUX_ARGS=()
  for a in "$@"; do
    wa=$a
    la=$a
    for k in "${!NET_WIN[@]}"; do
      wa=${wa//@$k@/${NET_WIN[$k]}}
      la=${la//@$k@/${NET_LINUX[$k]}}
    done
    WIN_ARGS+=("$wa")
    LINUX_ARGS+=("$la")
  done
  ctl_compare "$want" "$what" "tq38ctl $*"
}

# watch_interrupted URL ARGS...: tq38ctl.exe watch, interrupted with SIGINT
# (which Wine turns into the console's Ctrl+C event) once its first line is
# out: it must end with its summary and exit 0.
watch_interrupted() {
  local name="tq38ctl $* watch, Ctrl+C" pid rc=0 i
  : > "$work/watch.out"
  "$WINE64" build-win/bin/tq38ctl.exe "$@" watch > "$work/watch.out" 2> "$work/watch.err" &
  pid=$!
  for i in $(seq 200); do
    [ -s "$work/watch.out" ] && break
    sleep 0.1
  done
  kill -INT "$pid" 2>/dev/null || true
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    rc="none within 10 s"
  fi
  local status=0
  wait "$pid" 2>/dev/null || status=$?
  [ "$rc" != 0 ] || rc=$status
  { echo "== $name: exit $rc"; tr -d '\r' < "$work/watch.out"; tr -d '\r' < "$work/watch.err"; } >> "$logdir/tq38ctl.log"
  local last
  last=$(tr -d '\r' < "$work/watch.out" | tail -n 1)
  if [ "$rc" = 0 ] && [[ "$last" == "watch ended after "* || "$last" == *'"event": "summary"'* ]]; then
    passed=$((passed + 1))
    echo "PASS $name (summary, exit 0)"
  else
    failed=$((failed + 1))
    echo "FAIL $name: exit $rc, last line: $last; outputs in $logdir/tq38ctl.log"
  fi
}

ctl_network_stage() {
  local t_net json url
  t_net=$(ms_now)
  # A module at station 5 behind a device server and a gateway, one each side.
  start_net_sim net-win --baud 9600 --address 5 --inputs 0x5 --relays 0x2
  NET_WIN[TCP]=$SIM_TCP
  NET_WIN[GATEWAY]=$SIM_GATEWAY
  start_net_sim net-linux --baud 9600 --address 5 --inputs 0x5 --relays 0x2
  NET_LINUX[TCP]=$SIM_TCP
  NET_LINUX[GATEWAY]=$SIM_GATEWAY
  # One server each, the same for both sides.
  start_server pymodbus /usr/bin/python3 tests/ctl/pymodbus_server.py --unit 5 --inputs 5
  NET_WIN[PYMODBUS]=$SERVER_URL
  start_server drop /usr/bin/python3 tests/wine/drop_server.py
  NET_WIN[DROP]=$SERVER_URL
  start_server drop-reset /usr/bin/python3 tests/wine/drop_server.py --half 9 --reset
  NET_WIN[DROP_GATEWAY]=${SERVER_URL/tcp:/modbus-tcp:}
  for k in PYMODBUS DROP DROP_GATEWAY; do NET_LINUX[$k]=${NET_WIN[$k]}; done
  echo "windows: tq38ctl over TCP: a module at station 5 behind tq38sim's device server and gateway" \
       "(one each side), pymodbus at unit 5, a server that drops connections"

  # Commands that must succeed get a generous network allowance, for a loaded machine.
  local N="--net-timeout 2000" CTL_AT_ONCE=1
  for url in @TCP@ @GATEWAY@; do
    for json in "" --json; do
      net_case 0 all --port $url $N $json relay 1 on
      net_case 0 all --port $url --station 5 $N $json relay 1 get
      net_case 0 all --port $url --station 5 $N $json relays get
      net_case 0 all --port $url --station 5 $N $json input all
      net_case 0 all --port $url --station 5 $N $json input 3
      net_case 0 all --port $url --station 5 $N $json address
      net_case 0 all --port $url --station 5 $N $json baud
      net_case 0 all --port $url $json ports
      net_case 0 summary --port $url $N $json scan --stations 1-6
      net_case 0 all --port $url --station 5 $N $json test
      net_case 0 all --port $url --station 5 $N $json relays off
      net_case 0 exit --port $url --station 5 $N $json watch --duration 1
    done
    watch_interrupted --port "${NET_WIN[${url//@/}]}" --station 5 $N
    watch_interrupted --port "${NET_WIN[${url//@/}]}" --station 5 $N --json
  done
  # A station no module answers: the gateway's exception 0B.
  net_case 1 all --port @GATEWAY@ --station 7 relay 1 get
  net_case 1 all --port @GATEWAY@ --station 7 --json input all
  # The module changes its rate: confirmed on the gateway's side only by the operator.
  net_case 0 all --port @GATEWAY@ --station 5 $N --json baud 19200

  # Debian's pymodbus as the gateway.
  for json in "" --json; do
    net_case 0 all --port @PYMODBUS@ --station 5 $N $json relay 2 on
    net_case 0 all --port @PYMODBUS@ --station 5 $N $json relays get
    net_case 0 all --port @PYMODBUS@ --station 5 $N $json input all
    net_case 0 all --port @PYMODBUS@ --station 5 $N $json address
    net_case 1 all --port @PYMODBUS@ --station 7 $json relay 1 get
  done
  net_case 0 summary --port @PYMODBUS@ $N --json scan --stations 4-6

  # Refused (nothing listens on the discard port) and dropped connections.
  for json in "" --json; do
    net_case 2 all --port tcp://127.0.0.1:9 $json relay 1 get
    net_case 2 all --port modbus-tcp://127.0.0.1:9 --station 5 $json input all
    net_case 2 all --port tcp://127.0.0.1:9 $json ports
    net_case 1 all --port @DROP@ $json relay 1 get
    net_case 1 all --port @DROP_GATEWAY@ --station 5 $json relay 1 get
  done
  echo "windows: tq38ctl.exe over TCP took $(($(ms_now) - t_net)) ms"
}

# --- tq38sim.exe: the simulated module on Windows --------------------------------
# tq38sim.exe under Wine as a device server and a gateway (a module at station
# 5), worked by tq38ctl.exe, beside the Linux tq38sim worked by the Linux
# tq38ctl: the same output. The Linux tq38ctl reaches tq38sim.exe too. Without
# --tcp or --modbus-tcp it refuses (exit 2) and says why; Ctrl+C (SIGINT, the
# console's Ctrl+C event under Wine) ends it with exit 0.
sim_exe_tests() {
  local t_sim keep out tcp gateway pid rc=0 json url
  t_sim=$(ms_now)
  local SIM_ARGS=(--baud 9600 --address 5 --inputs 0x5 --relays 0x2 --tcp 0 --modbus-tcp 0)
  mkfifo "$work/sim-exe.in" "$work/sim-exe.out"
  exec {keep}<> "$work/sim-exe.in"
  "$WINE64" build-win/bin/tq38sim.exe "${SIM_ARGS[@]}" < "$work/sim-exe.in" > "$work/sim-exe.out" \
    2> "$logdir/sim-exe.log" &
  pid=$!
  sim_pids+=("$pid")
  exec {out}< "$work/sim-exe.out"
  if ! read -r -t 30 tcp <&"$out" || ! read -r -t 10 gateway <&"$out"; then
    echo "windows: tq38sim.exe gave no tcp:// and modbus-tcp:// addresses (see $logdir/sim-exe.log)" >&2
    exit 1
  fi
  NET_WIN[SIMEXE_TCP]=${tcp%$'\r'}
  NET_WIN[SIMEXE_GATEWAY]=${gateway%$'\r'}
  start_net_sim sim-exe-linux "${SIM_ARGS[@]:0:8}"
  NET_LINUX[SIMEXE_TCP]=$SIM_TCP
  NET_LINUX[SIMEXE_GATEWAY]=$SIM_GATEWAY
  echo "windows: tq38sim.exe at ${NET_WIN[SIMEXE_TCP]} and ${NET_WIN[SIMEXE_GATEWAY]} (a module at station 5)," \
       "beside the Linux tq38sim"

  local N="--net-timeout 2000" CTL_AT_ONCE=1
  for url in @SIMEXE_TCP@ @SIMEXE_GATEWAY@; do
    for json in "" --json; do
      net_case 0 all --port $url --station 5 $N $json relay 1 on
      net_case 0 all --port $url --station 5 $N $json relays get
      net_case 0 all --port $url --station 5 $N $json input all
      net_case 0 all --port $url --station 5 $N $json address
      net_case 0 all --port $url --station 5 $N $json test
    done
    net_case 0 summary --port $url $N --json scan --stations 4-6
  done
  # The Linux tq38ctl, and a station nobody answers behind the gateway.
  local said lrc=0
  said=$(build/bin/tq38ctl --port "${NET_WIN[SIMEXE_TCP]}" --station 5 $N input all 2>&1) || lrc=$?
  sim_exe_check "$lrc" 0 "$said" "inputs: 1 on, 2 off, 3 on, 4 off" "the Linux tq38ctl reads tq38sim.exe's inputs"
  lrc=0
  said=$(build/bin/tq38ctl --port "${NET_WIN[SIMEXE_GATEWAY]}" --station 7 relay 1 get 2>&1) || lrc=$?
  sim_exe_check "$lrc" 1 "$said" "0B" "tq38sim.exe's gateway: exception 0B for station 7"
  # No pseudo-terminal on Windows: the options to use are named.
  lrc=0
  said=$("$WINE64" build-win/bin/tq38sim.exe < /dev/null 2>&1) || lrc=$?
  sim_exe_check "$lrc" 2 "$said" "Windows has no pseudo-terminals: give --tcp PORT" "tq38sim.exe without --tcp"
  lrc=0
  said=$("$WINE64" build-win/bin/tq38sim.exe --tcp 0 --link COM9 < /dev/null 2>&1) || lrc=$?
  sim_exe_check "$lrc" 2 "$said" "--link needs one" "tq38sim.exe --link"
  # Ctrl+C ends it.
  kill -INT "$pid" 2>/dev/null || true
  local i
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$pid" 2>/dev/null || rc=$?
  sim_exe_check "$rc" 0 "$(tr -d '\r' < "$logdir/sim-exe.log")" "signal: ending" "tq38sim.exe ends on Ctrl+C"
  exec {keep}>&- {out}<&-
  echo "windows: tq38sim.exe took $(($(ms_now) - t_sim)) ms"
}
# sim_exe_check STATUS WANT TEXT PATTERN NAME: a case passes when the exit
# status is WANT and TEXT holds PATTERN.
sim_exe_check() {
  if [ "$1" = "$2" ] && [[ "$3" == *"$4"* ]]; then
    passed=$((passed + 1))
    echo "PASS $5 (exit $2)"
  else
    failed=$((failed + 1))
    echo "FAIL $5: exit $1, expected $2 and \"$4\" in: $3"
  fi
}

# --- tq38tool.exe and the installer ----------------------------------------------
window_tests() {
  local rc=0
  driver window-stage | tee "$logdir/window-stage.log" || rc=$?
  count_summary "the window stage" "$(tail -n 1 "$logdir/window-stage.log")" "$rc"
}

if [ "${TQ38_WINE_WINDOW_ONLY:-0}" != 1 ]; then
  port_layer_tests
  ctl_tests
  line_tests
  ctl_network_stage
  sim_exe_tests
fi
window_tests

"$WINESERVER" -k 2>/dev/null || true
echo "windows: fresh Wine prefix ${prefix_ms} ms; whole stage $(($(ms_now) - stage_start)) ms"
echo "wine stage: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
