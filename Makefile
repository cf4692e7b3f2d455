# The two commands of the README: `make run` and `make test`; `make bench` for the figures.
# `make soak` runs many more random scenarios; `make load` prints the load figures.
JOBS ?= $(shell nproc)
PRESETS := default asan tsan

.PHONY: run test bench soak load windows deps-build deps-test build $(addprefix build-,$(PRESETS)) clean

deps-build:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh build test

build: build-default

$(addprefix build-,$(PRESETS)): build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

run: deps-build build-default
	build/default/demo/tideloom

test: deps-test
	scripts/test-all.sh

soak: deps-build $(addprefix build-,$(PRESETS))
	scripts/soak.sh $(SOAK_SEEDS)

load: deps-build build-default
	build/default/tests/reliability/load_figures $(LOAD_TASKS)

# The Windows program, cross-built: build/windows/demo/tideloom.exe.
windows: deps-test
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

bench: deps-build build-default
	scripts/bench.sh

clean:
	rm -rf build
