# Front end of the build. `make test` is all a newcomer needs: it installs what is
# missing, configures, builds and runs the tests.
PRESET ?= dev
JOBS   ?= $(shell nproc)
EXTRA_CMAKE ?=
ifeq ($(CI),true)
EXTRA_CMAKE += -DQUORVAN_WERROR=ON
endif

.PHONY: all deps configure build test sanitize release bench fuzz clean

all: build

deps:
	@scripts/install-deps build

configure: deps
	@cmake --preset $(PRESET) $(EXTRA_CMAKE) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@cd build/$(PRESET) && ctest -j $(JOBS) --output-on-failure
	@# The key-custody tests again, now against a real keyring on a private session bus.
	@scripts/test-desktop build/$(PRESET)/Tests/DaemonLinuxTests

sanitize:
	@$(MAKE) test PRESET=sanitize

release:
	@$(MAKE) build PRESET=release

bench: deps
	@cmake --preset release $(EXTRA_CMAKE) >/dev/null
	@cmake --build --preset release -j $(JOBS) --target quorvan_bench
	@build/release/bench/quorvan_bench

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@echo "fuzz targets are in build/fuzz/fuzz/"

clean:
	@rm -rf build/dev build/release build/sanitize build/fuzz
