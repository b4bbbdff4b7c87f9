#!/usr/bin/env bash
# The fuzz targets of fuzz/ (libFuzzer, clang, ASan + UBSan), built in
# ${FUZZ_BUILD_DIR:-build-fuzz}.
#   scripts/fuzz.sh --list            names the targets
#   scripts/fuzz.sh TARGET SECONDS    builds and runs one; what it finds new is
#                                     kept in build-fuzz/corpus/TARGET, crashes in
#                                     build-fuzz/findings/TARGET/
#   scripts/fuzz.sh all SECONDS       every target in turn
#   scripts/fuzz.sh replay            every target over its seeds only (CI)
# Extra libFuzzer options go in FUZZ_ARGS (e.g. FUZZ_ARGS="-max_len=8192 -jobs=2").
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
# Absolute: some targets change the current directory while they run.
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$PWD/$BUILD_DIR ;; esac
SEEDS=$PWD/fuzz/corpus
mapfile -t TARGETS < <(sed -n 's/^dl_fuzz(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)

usage() {
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

install_clang() {
  local packages=(clang libclang-rt-14-dev cmake ninja-build) missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

build() {
  install_clang
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOWNLOAD_FUZZ=ON \
      -DDOWNLOAD_SANITIZE=ON -DDOWNLOAD_TESTS=OFF -DDOWNLOAD_BENCH=OFF -DDOWNLOAD_GUI=OFF >/dev/null
  fi
  cmake --build "$BUILD_DIR" --target "${@/#/fuzz_}"
}

known() {
  local t
  for t in "${TARGETS[@]}"; do [ "$t" = "$1" ] && return 0; done
  echo "unknown target: $1 (scripts/fuzz.sh --list)" >&2
  exit 2
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run() {
  local t=$1 seconds=$2
  local corpus="$BUILD_DIR/corpus/$t" findings="$BUILD_DIR/findings/$t/"
  mkdir -p "$corpus" "$findings" "$SEEDS/$t"
  echo "== $t for ${seconds}s"
  local dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="$PWD/fuzz/dict/$t.dict")
  # New inputs go to the first directory; the seeds stay as they are.
  # shellcheck disable=SC2086
  "$BUILD_DIR/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings" \
    "${dict[@]}" ${FUZZ_ARGS:-} "$corpus" "$SEEDS/$t"
}

replay() {
  local t=$1 seeds=()
  mapfile -t seeds < <(find "$SEEDS/$t" -type f 2>/dev/null | sort)
  if [ ${#seeds[@]} -eq 0 ]; then
    echo "== $t: no seeds" >&2
    return 1
  fi
  echo "== $t: ${#seeds[@]} seeds"
  "$BUILD_DIR/bin/fuzz_$t" "${seeds[@]}" >"$BUILD_DIR/replay-$t.log" 2>&1 || {
    cat "$BUILD_DIR/replay-$t.log"
    echo "== $t: a seed fails" >&2
    return 1
  }
}

[ $# -ge 1 ] || usage
case "$1" in
--list)
  printf '%s\n' "${TARGETS[@]}"
  ;;
replay)
  build "${TARGETS[@]}"
  failed=0
  for t in "${TARGETS[@]}"; do replay "$t" || failed=1; done
  exit $failed
  ;;
all)
  [ $# -eq 2 ] || usage
  build "${TARGETS[@]}"
  for t in "${TARGETS[@]}"; do run "$t" "$2"; done
  ;;
-h | --help)
  usage
  ;;
*)
  [ $# -eq 2 ] || usage
  known "$1"
  build "$1"
  run "$1" "$2"
  ;;
esac
