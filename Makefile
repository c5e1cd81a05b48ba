# Front end of the build. `make test` is all a newcomer needs: it installs what is
# missing, configures, builds and runs the tests.
PRESET ?= dev
JOBS   ?= $(shell nproc)
EXTRA_CMAKE ?=
ifeq ($(CI),true)
EXTRA_CMAKE += -DQUORVAN_WERROR=ON
endif

.PHONY: all deps configure build check-deps test sanitize tsan release bench fuzz clean

all: build

deps:
	@scripts/install-deps build

configure: deps
	@cmake --preset $(PRESET) $(EXTRA_CMAKE) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: check-deps build
	@cd build/$(PRESET) && ctest -j $(JOBS) --output-on-failure
	@# The key-custody tests again, now against a real keyring on a private session bus.
	@scripts/test-desktop build/$(PRESET)/Tests/DaemonLinuxTests

# A module may include only the headers of the modules it depends on.
check-deps:
	@scripts/check-deps

sanitize:
	@$(MAKE) test PRESET=sanitize

# ThreadSanitizer over the tests that share stores and connections between threads.
TSAN_TESTS ?= QuorvanSQLTests QuorvanEngineStoreTests
tsan: deps
	@cmake --preset tsan $(EXTRA_CMAKE) >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TESTS)
	@set -e; for t in $(TSAN_TESTS); do TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/Tests/$$t --gtest_brief=1; done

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
	@rm -rf build/dev build/release build/sanitize build/tsan build/fuzz
