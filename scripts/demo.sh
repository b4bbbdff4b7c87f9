#!/usr/bin/env bash
# A whole firmware update against the simulated instrument: instrument-sim
# serves a meter with an MSP430 loader on a pseudo-terminal, and download
# updates it from 1.20 to the 1.30 of demo/DEMO.TXT. The window is used when
# a display is there (press OK), the console otherwise (OK is pressed for
# you). Takes about a minute: the loader's pauses run in real time.
#
#   scripts/demo.sh              set up, build and run
#   scripts/demo.sh --console    the console also with a display
#   scripts/demo.sh --loader wince   a WinCE instrument: demo/wince/ (program and
#                                file list) is copied into it at 38400 baud and
#                                compared file by file afterwards
#   BUILD_DIR=... NO_SETUP=1     use an existing build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

loader=bsl
console_flag=""
while [ $# -gt 0 ]; do
  case "$1" in
    --console) console_flag=1 ;;
    --loader) loader=${2:-}; shift ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$loader" in
  bsl|wince) ;;
  *) echo "demo: --loader bsl or wince, not \"$loader\"" >&2; exit 2 ;;
esac

BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${NO_SETUP:-}" ]; then
  scripts/setup.sh
fi
bin="$root/$BUILD_DIR/bin"
for p in download instrument-sim; do
  [ -x "$bin/$p" ] || { echo "demo: $bin/$p is missing; build first (scripts/setup.sh)" >&2; exit 1; }
done

# The bundle is copied, so the run leaves demo/ as it is.
work=$(mktemp -d /tmp/download-demo-XXXXXX)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$loader" = wince ]; then
  cp demo/wince/* "$work/"
else
  cp demo/ProgDevice.ini demo/Update.ini demo/DEMO.TXT "$work/"
fi
cp "$bin"/Update.Deu "$bin"/Update.Eng "$work/" 2>/dev/null || true

# The meter: device 21050, PCB 22074, software 1.20, listening at 4800 baud;
# with --loader wince it runs a WinCE system and keeps what it receives.
sim_kind=(--bsl)
if [ "$loader" = wince ]; then
  mkdir -p "$work/received"
  sim_kind=(--wince --wince-dir "$work/received")
fi
"$bin/instrument-sim" "${sim_kind[@]}" --device 21050.000 --pcb 22074.001 --version 1.20 --baud 4800 \
  --transcript "$work/instrument.log" --time-limit 600000 > "$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
port=$(head -n1 "$work/sim.out")
[ -n "$port" ] || { echo "demo: instrument-sim did not start" >&2; exit 1; }
echo "demo: simulated instrument on $port (COM1)"

mode=()
if [ -n "$console_flag" ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  mode=(--console)
fi
set +e
DOWNLOAD_PORTS="$port" "$bin/download" --dir "$work" "${mode[@]}"
rc=$?
set -e
if [ $rc -eq 0 ] && [ "$loader" = wince ]; then
  for f in demo/wince/*; do
    case "$(basename "$f")" in ProgDevice.ini|Update.ini) continue ;; esac
    if ! cmp -s "$f" "$work/received/$(basename "$f")"; then
      echo "demo: $(basename "$f") did not arrive as it is in demo/wince/" >&2
      rc=1
    fi
  done
  [ $rc -eq 0 ] && echo "demo: download completed; every file of demo/wince/ arrived in the instrument unchanged."
elif [ $rc -eq 0 ]; then
  echo "demo: download completed (exit code 0); the instrument now reports its new version."
else
  echo "demo: download ended with exit code $rc; the instrument's side: $work/instrument.log" >&2
  trap - EXIT
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
fi
exit $rc
