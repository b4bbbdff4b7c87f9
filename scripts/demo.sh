#!/usr/bin/env bash
# A whole firmware update against the simulated instrument: instrument-sim
# serves a meter with an MSP430 loader on a pseudo-terminal, and download
# updates it from 1.20 to the 1.30 of demo/DEMO.TXT. The window is used when
# a display is there (press OK), the console otherwise (OK is pressed for
# you). Takes about a minute: the loader's pauses run in real time.
#
#   scripts/demo.sh              set up, build and run
#   scripts/demo.sh --console    the console also with a display
#   scripts/demo.sh --loader emf the meter takes a raw image (demo/emf/DEMO.BIN)
#                                through its own 128-byte CRC block loader
#   scripts/demo.sh --loader efm the meter takes a raw image (demo/efm/DEMO.BIN)
#                                as hex lines through its command protocol; the
#                                image it received is compared with the file
#   scripts/demo.sh --loader wince   a WinCE instrument: demo/wince/ (program and
#                                file list) is copied into it at 38400 baud and
#                                compared file by file afterwards
#   scripts/demo.sh --loader basic   an instrument whose second processor has
#                                the terminal Basic-Loader: its high segment is
#                                programmed from demo/basic/L3_TermH.A37
#   BUILD_DIR=... NO_SETUP=1     use an existing build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

console=""
loader=bsl
while [ $# -gt 0 ]; do
  case "$1" in
    --console) console=1 ;;
    --loader) loader=${2:-}; shift ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$loader" in
  bsl) bundle=(demo/ProgDevice.ini demo/Update.ini demo/DEMO.TXT)
       sim_args=(--bsl) ;;
  emf) bundle=(demo/emf/ProgDevice.ini demo/emf/Update.ini demo/emf/DEMO.BIN)
       sim_args=(--emf --emf-marker SWVER --start A.1000) ;;
  efm) bundle=(demo/efm/ProgDevice.ini demo/efm/Update.ini demo/efm/DEMO.BIN)
       sim_args=(--efm --efm-version-marker VERS) ;;
  wince) bundle=(demo/wince/*)
       sim_args=(--wince) ;;
  basic) bundle=(demo/basic/ProgDevice.ini demo/basic/Update.ini demo/basic/MAIN.MOT demo/basic/L3_TermH.A37
               demo/basic/L3_TermL.A37)
         # Device 21157: main program 1.30 (current), second processor 2.05
         # (the bundle has 2.10); it reports segment 0 and opens its loader.
         sim_args=(--basic-loader 0) ;;
  *) echo "demo: --loader takes bsl, emf, efm, wince or basic, not \"$loader\"" >&2; exit 2 ;;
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
cp "${bundle[@]}" "$work/"
[ "$loader" = efm ] && sim_args+=(--efm-image "$work/received.bin")
if [ "$loader" = wince ]; then
  mkdir -p "$work/received"
  sim_args+=(--wince-dir "$work/received")
fi
cp "$bin"/Update.Deu "$bin"/Update.Eng "$work/" 2>/dev/null || true

# The meter: device 21050, PCB 22074, software 1.20, listening at 4800 baud.
device_args=(--device 21050.000 --version 1.20)
[ "$loader" = basic ] && device_args=(--device 21157.000 --version 1.30,2.05)
"$bin/instrument-sim" "${sim_args[@]}" "${device_args[@]}" --pcb 22074.001 --baud 4800 \
  --transcript "$work/instrument.log" --time-limit 600000 > "$work/sim.out" 2> "$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
port=$(head -n1 "$work/sim.out")
[ -n "$port" ] || { echo "demo: instrument-sim did not start" >&2; exit 1; }
echo "demo: simulated instrument on $port (COM1)"

mode=()
if [ -n "$console" ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  mode=(--console)
fi
set +e
DOWNLOAD_PORTS="$port" "$bin/download" --dir "$work" "${mode[@]}"
rc=$?
set -e
if [ $rc -eq 0 ] && [ "$loader" = efm ]; then
  # The instrument holds the file, then 0xFF up to whole lines less six bytes.
  n=$(stat -c %s "$work/DEMO.BIN")
  if [ ! -f "$work/received.bin" ] || ! cmp -s -n "$n" "$work/DEMO.BIN" "$work/received.bin" ||
     [ -n "$(tail -c +$((n + 1)) "$work/received.bin" | tr -d '\377')" ]; then
    echo "demo: the image the instrument received differs from DEMO.BIN" >&2
    rc=1
  else
    echo "demo: the instrument received DEMO.BIN intact ($n bytes and $(( $(stat -c %s "$work/received.bin") - n )) fill bytes)."
  fi
fi
if [ $rc -eq 0 ] && [ "$loader" = wince ]; then
  for f in demo/wince/*; do
    case "$(basename "$f")" in ProgDevice.ini|Update.ini) continue ;; esac
    if ! cmp -s "$f" "$work/received/$(basename "$f")"; then
      echo "demo: $(basename "$f") did not arrive as it is in demo/wince/" >&2
      rc=1
    fi
  done
  [ $rc -eq 0 ] && echo "demo: download completed; every file of demo/wince/ arrived in the instrument unchanged."
elif [ $rc -eq 0 ] && [ "$loader" = basic ]; then
  echo "demo: download completed (exit code 0); the Basic-Loader has the segment in its flash."
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  cat "$work/sim.err"
elif [ $rc -eq 0 ]; then
  echo "demo: download completed (exit code 0); the instrument now reports its new version."
else
  echo "demo: download ended with exit code $rc; the instrument's side: $work/instrument.log" >&2
  cat "$work/sim.err" >&2 2>/dev/null || true
  trap - EXIT
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
fi
exit $rc
