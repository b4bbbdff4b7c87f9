#!/usr/bin/env bash
# Sets up, builds and runs the main job: a whole firmware update.
#   scripts/run.sh                       against the simulated instrument (demo bundle)
#   DOWNLOAD_PORTS=/dev/ttyUSB0 scripts/run.sh --dir BUNDLE [options]
#                                        against a real instrument; BUNDLE holds
#                                        Update.ini, ProgDevice.ini and the program files
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DOWNLOAD_PORTS:-}" ]; then
  exec scripts/demo.sh "$@"
fi
scripts/setup.sh
exec build/bin/download "$@"
