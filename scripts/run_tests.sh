#!/usr/bin/env bash
# The body of `make test`: runs every check on an already built tree, keeps going after a
# failure, and ends with one summary of what ran and passed.
# Usage: scripts/run_tests.sh BUILD_DIR
# SMOKE_TABLES=1 prints the benchmark smoke run's tables (otherwise only kept in a file).
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD_DIR="${1:?usage: scripts/run_tests.sh BUILD_DIR}"
PY=.venv/bin/python
CLANG_FORMAT=.venv/bin/clang-format
LOGS="$BUILD_DIR/test-logs"
mkdir -p "$LOGS"

SUMMARY=()
TOTAL_PASSED=0
TOTAL_FAILED=0

# record NAME STATUS DETAIL PASSED FAILED
record() {
  SUMMARY+=("$(printf '%-16s %-7s %s' "$1" "$2" "$3")")
  TOTAL_PASSED=$((TOTAL_PASSED + $4))
  TOTAL_FAILED=$((TOTAL_FAILED + $5))
}

banner() { printf '\n==== %s\n' "$*"; }

banner "format check: clang-format --dry-run --Werror"
if find src tests/binder_ext -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
   xargs -0 -r "$CLANG_FORMAT" --dry-run --Werror; then
  record "format check" passed "every C++ file as clang-format lays it out" 1 0
else
  record "format check" FAILED "run 'make format'" 0 1
fi

banner "C++ tests: $BUILD_DIR/mavel_tests"
if [ -x "$BUILD_DIR/mavel_tests" ]; then
  "$BUILD_DIR/mavel_tests" --gtest_brief=1 2>&1 | tee "$LOGS/cpp.log"
  rc=${PIPESTATUS[0]}
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$LOGS/cpp.log" | tail -1)
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$LOGS/cpp.log" | tail -1)
  passed=${passed:-0}
  failed=${failed:-0}
  if [ "$rc" -eq 0 ]; then
    record "C++ tests" passed "$passed tests" "$passed" 0
  else
    [ "$failed" -eq 0 ] && failed=1
    record "C++ tests" FAILED "$failed failed, $passed passed (log: $LOGS/cpp.log)" "$passed" "$failed"
  fi
else
  record "C++ tests" FAILED "$BUILD_DIR/mavel_tests was not built" 0 1
fi

banner "Python tests: pytest -q tests bench/tests"
PYTHONPATH="$BUILD_DIR" "$PY" -m pytest -q tests bench/tests 2>&1 | tee "$LOGS/python.log"
rc=${PIPESTATUS[0]}
# pytest's closing line, e.g. "1436 passed, 2 skipped in 30.1s".
last=$(grep -E '^=* *[0-9]+ (passed|failed|error)' "$LOGS/python.log" | tail -1 | sed 's/=//g')
passed=$(grep -oE '[0-9]+ passed' <<<"$last" | awk '{s += $1} END {print s + 0}')
failed=$(grep -oE '[0-9]+ (failed|errors?)' <<<"$last" | awk '{s += $1} END {print s + 0}')
detail=$(sed -E 's/ in [0-9.]+s.*//; s/^ +//' <<<"$last")
if [ "$rc" -eq 0 ]; then
  record "Python tests" passed "$detail" "$passed" 0
else
  # Exit 5 means pytest collected nothing: a lost suite, not a pass.
  [ "$rc" -eq 5 ] && detail="no tests collected"
  [ "$failed" -eq 0 ] && failed=1
  record "Python tests" FAILED "${detail:-pytest exited $rc} (log: $LOGS/python.log)" "$passed" "$failed"
fi

banner "benchmark smoke run: bench/run.py --size small --smoke --systems mavel"
# The tables go to a file; the run's own log (stderr) names any failing workload.
if PYTHONPATH="$BUILD_DIR" "$PY" bench/run.py --size small --smoke --systems mavel \
     >"$LOGS/bench-smoke.txt" 2>"$LOGS/bench-smoke.log"; then
  status=passed; p=1; f=0
else
  status=FAILED; p=0; f=1
  cat "$LOGS/bench-smoke.log"
fi
if [ "${SMOKE_TABLES:-0}" = 1 ]; then cat "$LOGS/bench-smoke.txt"; fi
workloads=$(grep -cE '^[a-z_0-9]+: ' "$LOGS/bench-smoke.txt" || true)
record "benchmark smoke" "$status" "$workloads workloads (tables: $LOGS/bench-smoke.txt)" "$p" "$f"

for example in examples/*.py; do
  name=$(basename "$example")
  banner "example: $example"
  if PYTHONPATH="$BUILD_DIR" "$PY" "$example"; then
    record "example" passed "$name" 1 0
  else
    record "example" FAILED "$name" 0 1
  fi
done

banner "make test summary"
printf '%s\n' "${SUMMARY[@]}"
# One closing line in the form test runners end with.
echo "total: $TOTAL_PASSED passed, $TOTAL_FAILED failed"
[ "$TOTAL_FAILED" -eq 0 ]
