# Entry points for building, testing and trying mavel_graph. Every target installs what it
# needs first (scripts/setup.sh skips what is already there), so a fresh clone only needs
# `make demo` or `make test`.

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
.DEFAULT_GOAL := build

VENV      := .venv
PY        := $(VENV)/bin/python
BUILD_DIR := build
ASAN_DIR  := build-asan
SIZE      ?= small
JOBS      ?= $(shell nproc)
export JOBS

# ctest from .venv's cmake when present (same version that configured the tree).
CTEST = $(if $(wildcard $(VENV)/bin/ctest),$(VENV)/bin/ctest,ctest)

# Steps run one after another even under `make -j`; the builds inside are parallel anyway.
.NOTPARALLEL:

.PHONY: setup build test test-cpp test-py test-alloc-sweep bench-smoke examples test-asan test-asan-py bench demo clean distclean format format-check

setup:
	bash scripts/setup.sh

build: setup
	bash scripts/build.sh $(BUILD_DIR)

# Every check runs even after one fails; the run ends with a summary of what ran and passed.
# SMOKE_TABLES=1 also prints the benchmark smoke run's tables.
test: build
	@bash scripts/run_tests.sh $(BUILD_DIR)

test-cpp:
	$(CTEST) --test-dir $(BUILD_DIR) --output-on-failure

# Any non-zero exit fails the target, 5 (no test collected) included.
test-py:
	@echo "pytest: PYTHONPATH=$(BUILD_DIR) $(PY) -m pytest -q tests bench/tests"
	@PYTHONPATH=$(BUILD_DIR) $(PY) -m pytest -q tests bench/tests

# The allocation-failure sweep over every N of every case (`make test` runs every 11th N):
# each method and a set of Cypher writes fail at each allocation in turn, in child
# interpreters, MAVEL_SWEEP_JOBS (default: one per processor) at a time.
test-alloc-sweep: build
	@echo "allocation sweep: MAVEL_ALLOC_SWEEP=full pytest -q tests/test_reliability_sweep.py"
	@MAVEL_ALLOC_SWEEP=full PYTHONPATH=$(BUILD_DIR) $(PY) -m pytest -q -p no:cacheprovider \
	  tests/test_reliability_sweep.py

bench-smoke:
	@echo "benchmark smoke run: bench/run.py --size small --smoke --systems mavel"
	@PYTHONPATH=$(BUILD_DIR) $(PY) bench/run.py --size small --smoke --systems mavel

examples:
	@for f in examples/*.py; do echo "example: $$f"; PYTHONPATH=$(BUILD_DIR) $(PY) $$f; done

# Engine tests under AddressSanitizer and UndefinedBehaviorSanitizer, in their own build tree.
# test-asan-py builds the Python extension in the same tree, so the engine is compiled once.
ASAN_CONFIGURE := -DMAVEL_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
test-asan: setup
	BUILD_TYPE=Debug bash scripts/build.sh $(ASAN_DIR) --target mavel_tests -- $(ASAN_CONFIGURE)
	ASAN_OPTIONS=$${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0} \
	  UBSAN_OPTIONS=$${UBSAN_OPTIONS:-print_stacktrace=1} \
	  $(ASAN_DIR)/mavel_tests --gtest_brief=1

ASAN_PY_TESTS := tests/test_intake.py tests/test_filtering.py tests/test_graph_file.py \
                 tests/test_reliability_python.py tests/test_reliability_files.py \
                 tests/test_cypher_random.py tests/test_cypher_mutations_model.py \
                 tests/test_match_pattern.py tests/test_cypher_pushdown.py \
                 tests/test_cypher_engine_diff.py tests/test_cypher_top_k.py \
                 tests/test_cypher_aggregate_shapes.py
# A sanitized process is past any address-space limit from its start (the sanitizer reserves
# terabytes of shadow memory), so under a limit every new block is refused before the graph
# file stream's cap can speak: the tests that set a limit run in the plain build only.
ASAN_PY_SKIP := \
  --deselect tests/test_reliability_files.py::test_an_endless_stream_ends_in_memory_error_before_the_limit \
  --deselect tests/test_reliability_files.py::test_a_small_file_loads_under_an_address_space_limit_below_the_current_size
ASAN_PY_OPTIONS := detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:alloc_dealloc_mismatch=0
test-asan-py: setup
	BUILD_TYPE=Debug bash scripts/build.sh $(ASAN_DIR) --target mavel_graph -- $(ASAN_CONFIGURE)
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
	  PYTHONMALLOC=malloc \
	  ASAN_OPTIONS=$${ASAN_OPTIONS:-$(ASAN_PY_OPTIONS)} \
	  UBSAN_OPTIONS=$${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
	  PYTHONPATH=$(ASAN_DIR) $(PY) -m pytest -q -p no:cacheprovider --capture=sys $(ASAN_PY_SKIP) \
	  $(ASAN_PY_TESTS)

bench: build
	bash scripts/setup.sh bench/requirements.txt
	PYTHONPATH=$(BUILD_DIR) $(PY) bench/run.py --size $(SIZE)

# Only the module: the demo needs neither the C++ tests nor the test-only binder extension.
demo: setup
	bash scripts/build.sh $(BUILD_DIR) --target mavel_graph
	PYTHONPATH=$(BUILD_DIR) $(PY) examples/quickstart.py

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-asan-py dist _skbuild

# Also drops the virtual environment; the next target recreates it.
distclean: clean
	rm -rf $(VENV)

# C++ sources formatted by the clang-format pinned in requirements-dev.txt.
CLANG_FORMAT = $(VENV)/bin/clang-format
FORMAT_FILES = find src tests/binder_ext -type f \( -name '*.h' -o -name '*.cpp' \) -print0

format: setup
	$(FORMAT_FILES) | xargs -0 -r $(CLANG_FORMAT) -i

format-check: setup
	@echo "format check: $(CLANG_FORMAT) --dry-run --Werror"
	@$(FORMAT_FILES) | xargs -0 -r $(CLANG_FORMAT) --dry-run --Werror
