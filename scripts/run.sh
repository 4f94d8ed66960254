#!/usr/bin/env bash
# Builds tq38tool and the simulated module tq38sim into build/, starts the
# simulator on a pseudo-terminal linked as COM1, runs the tool against it, and
# stops the simulator when the tool exits.
# Arguments go to the simulator, e.g.: scripts/run.sh --baud 19200 --inputs 5
# The tool keeps its settings in build/demo-config/ (never in ~/.config), in
# which each run sets the port and rate to COM1 at the simulator's rate (打开
# then answers at once) and keeps the language chosen in an earlier run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh run
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if ! cmake --build build -j"$jobs" --target tq38sim tq38tool tq38ctl; then
  echo "run.sh: could not build tq38sim and tq38tool (see the errors above)" >&2
  exit 1
fi
for prog in build/bin/tq38sim build/bin/tq38tool; do
  if [ ! -x "$prog" ]; then
    echo "run.sh: $prog was not built" >&2
    exit 1
  fi
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display: tq38tool is a desktop program and needs one." >&2
  echo "run.sh: run under a desktop session or \`xvfb-run -a scripts/run.sh\`" >&2
  exit 2
fi

# A per-user path for the link to the simulator's pseudo-terminal.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "${XDG_RUNTIME_DIR}" ]; then
  link="${XDG_RUNTIME_DIR}/tq38-com1"
else
  link="/tmp/tq38-com1-$(id -u)"
fi

sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

build/bin/tq38sim --link "$link" --baud 9600 "$@" </dev/null &
sim_pid=$!

# Wait (up to 10 s) until the simulator has made its link.
for _ in $(seq 1 100); do
  [ -L "$link" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    status=0
    wait "$sim_pid" || status=$?
    sim_pid=""
    echo "run.sh: tq38sim ended before it was ready (exit status $status)" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -L "$link" ]; then
  echo "run.sh: tq38sim made no link $link within 10 s" >&2
  exit 1
fi

# The simulator's rate: 9600 unless an argument sets it (the last --baud wins).
rate=9600
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  if [ "${args[i]}" = --baud ] && [ $((i + 1)) -lt ${#args[@]} ]; then rate=${args[i + 1]}; fi
done
# Its position in the rate list, which the tool and the simulator share and
# which tq38sim --help prints after "--baud N".
rates=$(build/bin/tq38sim --help | sed -n '/^ *--baud N/,/(default/p' | sed 's/(default.*//' | grep -oE '[0-9]+')
rate_index=$(grep -nx -- "$((rate))" <<<"$rates" | head -n 1 | cut -d: -f1)
if [ -z "$rate_index" ]; then
  echo "run.sh: $rate bit/s is not in the rate list of tq38sim --help" >&2
  exit 1
fi

# The tool's own settings for the demo: the first port (COM1) and that rate,
# both as list positions; XDG_CONFIG_HOME moves the settings file there.
demo_config="$PWD/build/demo-config"
mkdir -p "$demo_config"
conf=$demo_config/tq38tool.conf
language=""
[ -f "$conf" ] && language=$(sed -n 's/^Language=//p' "$conf" | head -n 1)
{
  printf '[Config]\nComPort=0\nBaudrate=%d\n' "$((rate_index - 1))"
  if [ -n "$language" ]; then printf 'Language=%s\n' "$language"; fi
} > "$conf.new"
mv "$conf.new" "$conf"

echo "run.sh: simulated module on $link (COM1) at $rate bit/s; starting tq38tool (settings in $demo_config)"
status=0
TQ38_PORTS="$link" XDG_CONFIG_HOME="$demo_config" build/bin/tq38tool || status=$?
exit "$status"
