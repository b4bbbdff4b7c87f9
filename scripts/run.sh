#!/usr/bin/env bash
# Sets up, builds and runs the main job. Without DOWNLOAD_PORTS the update
# runs against the simulated instrument once it exists; until then the
# program shows what it has.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build/bin/download --version
