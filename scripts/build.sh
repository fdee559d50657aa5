#!/usr/bin/env bash
# Configures (first time only) and builds mavel_graph with CMake.
# Usage: scripts/build.sh BUILD_DIR [--target T] [-- EXTRA_CMAKE_CONFIGURE_ARGS...]
# Later runs only call `cmake --build`: CMake re-configures by itself when a CMakeLists.txt
# changes or a source file appears (the source globs use CONFIGURE_DEPENDS).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"
VENV="$ROOT/.venv"

BUILD_DIR="${1:?usage: scripts/build.sh BUILD_DIR [--target T] [-- CMAKE_ARGS...]}"
shift
TARGET=()
if [ "${1:-}" = "--target" ]; then
  TARGET=(--target "$2")
  shift 2
fi
[ "${1:-}" = "--" ] && shift
EXTRA_ARGS=("$@")

log() { printf '[build] %s\n' "$*"; }

# Prefer the tools pip put into .venv (pinned by requirements-dev.txt), fall back to PATH.
CMAKE="$VENV/bin/cmake"
[ -x "$CMAKE" ] || CMAKE="$(command -v cmake)" || { echo "cmake not found; run scripts/setup.sh" >&2; exit 1; }
NINJA="$VENV/bin/ninja"
[ -x "$NINJA" ] || NINJA="$(command -v ninja || true)"

JOBS="${JOBS:-$(nproc)}"
# Lets ccache (used when installed) share results between clones in different folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

# A configure that failed half-way leaves a cache but no build files: configure again then.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] ||
   { [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; }; then
  GEN_ARGS=()
  if [ -n "$NINJA" ]; then
    GEN_ARGS=(-G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA")
  fi
  PY_ARGS=()
  if [ -x "$VENV/bin/python" ]; then
    PY_ARGS=(-DPython_EXECUTABLE="$VENV/bin/python")
  fi
  log "configuring $BUILD_DIR"
  "$CMAKE" -S "$ROOT" -B "$BUILD_DIR" "${GEN_ARGS[@]}" "${PY_ARGS[@]}" \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "${EXTRA_ARGS[@]}"
fi

log "building $BUILD_DIR with $JOBS jobs"
"$CMAKE" --build "$BUILD_DIR" -j"$JOBS" "${TARGET[@]}"
