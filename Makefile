# The two commands of the README: `make run` and `make test`; `make check` for the
# maintainer's inner loop; `make bench` for the figures, `make bench-doc` to put them
# into docs/performance.md.
# `make soak` runs many more random scenarios; `make load` prints the load figures.
# The presets, and which of them `make test` runs, are in CMakePresets.json.
JOBS ?= $(shell nproc)
# For pipefail: a measurement shown through tee still fails the target when it fails.
SHELL := /bin/bash
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: run replay test check bench bench-doc load-doc soak load windows deps-run deps-build deps-test deps-windows clean

deps-run:
	@scripts/install-deps.sh program

deps-build:
	@scripts/install-deps.sh program build

deps-test:
	@scripts/install-deps.sh program build test

deps-windows:
	@scripts/install-deps.sh windows

build-%: deps-build
	cmake --preset $* >/dev/null
	cmake --build --preset $*

# Only the program, built quietly: its compiler output is shown when it fails.
run: deps-run
	@cmake --preset run >/dev/null
	@cmake --build --preset run >build/run/build.log 2>&1 || { cat build/run/build.log; exit 1; }
	@build/run/demo/tideloom

# The tools alone, without the tests or GoogleTest, built quietly: tideloom-replay
# and tideloom-traced in build/tools/tools/.
replay: deps-run
	@cmake --preset tools >/dev/null
	@cmake --build --preset tools >build/tools/build.log 2>&1 || { cat build/tools/build.log; exit 1; }
	@echo "build/tools/tools/tideloom-replay build/tools/tools/tideloom-traced"

test: deps-test
	JOBS=$(JOBS) scripts/test-all.sh

# The maintainer's inner loop: the default preset without link-time optimisation
# (the check preset, in build/check) built and its tests run, one process per
# test, all but the benchmarks' smoke test (the check test preset leaves out the
# label bench; `make test` runs it); TESTS=regex narrows it to the tests whose
# names match.
check: deps-test
	@cmake --preset check >/dev/null
	@cmake --build --preset check >build/check/build.log 2>&1 || { cat build/check/build.log; exit 1; }
	ctest --preset check -j$(JOBS) $(if $(TESTS),-R '$(TESTS)')

soak: deps-build
	JOBS=$(JOBS) scripts/soak.sh $(SOAK_SEEDS)

load: deps-build
	cmake --preset default >/dev/null
	cmake --build --preset default --target load_figures
	set -o pipefail; build/default/tests/reliability/load_figures $(LOAD_TASKS) | tee build/default/load-figures.txt

# A run of the load figures, then written into docs/performance.md.
load-doc: load
	scripts/bench_doc.py --load

# The Windows program alone (the windows-run preset, in build/windows-run),
# cross-built quietly as `make run` builds: its compiler output is shown when it
# fails. It needs the cross compiler only; `make test` builds the Windows tests.
windows: deps-windows
	@cmake --preset windows-run >/dev/null
	@cmake --build --preset windows-run >build/windows-run/build.log 2>&1 || { cat build/windows-run/build.log; exit 1; }
	@echo "build/windows-run/demo/tideloom.exe"

bench: build-default
	scripts/bench.sh

# A full run of the benchmarks, its table then written into docs/performance.md.
bench-doc: bench
	scripts/bench_doc.py

clean:
	rm -rf build
