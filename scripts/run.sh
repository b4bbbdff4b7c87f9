#!/usr/bin/env bash
# Sets up, builds and runs the main job: a whole firmware update. Builds only
# the program and the simulated instrument (no tests, no benchmarks).
#   scripts/run.sh                       against the simulated instrument (demo bundle)
#   scripts/run.sh --port /dev/ttyUSB0 BUNDLE [options]
#   DOWNLOAD_PORTS=/dev/ttyUSB0 scripts/run.sh --dir BUNDLE [options]
#                                        against a real instrument; BUNDLE holds
#                                        Update.ini, ProgDevice.ini and the program files
set -euo pipefail
cd "$(dirname "$0")/.."
export SETUP_TARGETS="download instrument-sim"
real=""
for a in "$@"; do
  case "$a" in --port|--port=*) real=1 ;; esac
done
if [ -z "${DOWNLOAD_PORTS:-}" ] && [ -z "$real" ]; then
  # The raw-image meter unless another demo loader is asked for.
  case " $* " in *" --loader "*) ;; *) set -- --loader emf "$@" ;; esac
  exec scripts/demo.sh "$@"
fi
scripts/setup.sh
exec build/bin/download "$@"
