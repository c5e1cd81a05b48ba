# Front end of the build. `make test` is all a newcomer needs: it installs what is
# missing, configures, builds and runs the tests.
# The newcomer and CI build the same preset, ci: the debug build lightly optimised (-Og)
# in batches of sources (unity), with line-only debug info, which compiles and links
# several times faster and runs the tests faster; it builds every target, the benchmarks
# and the fuzz targets (with a plain main) among them, so that none breaks unseen (they
# are built, not run). CI (CI=true, as CI machines set it and .ci/run does) adds only
# -Werror: the same sources, compiled the same way, where any warning fails. PRESET=dev
# is the unbatched -O0 debug build with full debug info, for a debugger session.
PRESET ?= ci
JOBS   ?= $(shell nproc)
# ctest runs twice as many test programs as there are cores on a small machine: on two
# cores the programs wait (on a daemon they start, a child, a deadline) more than they
# compute, about half the cores' time, so four at once end in two thirds of the time of
# two. A larger machine runs one a core.
CTEST_JOBS ?= $(shell n=$(JOBS); [ "$$n" -lt 8 ] && n=$$((n * 2)); echo $$n)
EXTRA_CMAKE ?=
ifeq ($(CI),true)
EXTRA_CMAKE += -DQUORVAN_WERROR=ON
else
EXTRA_CMAKE += -DQUORVAN_WERROR=OFF
endif
# What check-includes compares with: the sources a change since this revision can have
# broken are compiled alone (none on a clone of it; all when git cannot say).
INCLUDE_BASE ?= $(shell git merge-base HEAD origin/main 2>/dev/null || git merge-base HEAD main 2>/dev/null)

# Where `make run` installs the product.
ROOT ?= $(HOME)/.local
# The programs an installation ships, and the test window the scripted desktop opens.
RUN_TARGETS = quorvan quorvan-menu quorvan-settings quorvan-service quorvan-mcp quorvan-hook quorvan-transcribe quorvan-diarize quorvan-migrator quorvan-run-confine quorvan-test-window
# How long `make bench-daemon` watches the daemon at work and at rest, in seconds, and
# how many memories it adds through quorvan-mcp to see its memory grow with the store.
BENCH_SECONDS ?= 300
BENCH_REST ?= $(BENCH_SECONDS)
BENCH_MEMORIES ?= 10000

# Configures a preset ($(1), with its arguments) quietly; when it fails, what it said
# is shown (it is kept in build/<preset>-configure.log either way).
define configure_preset
@mkdir -p build
@cmake --preset $(1) > build/$(firstword $(1))-configure.log 2>&1 || \
  { cat build/$(firstword $(1))-configure.log >&2; echo "make: configuring the $(firstword $(1)) preset failed (above)" >&2; exit 1; }
endef

.PHONY: all deps configure build check-deps check-includes test e2e release-programs sanitize tsan release bench bench-daemon bench-migration fuzz fuzz-smoke clean run install ci-time

all: build

# Each step of `make test` names itself as it begins ("== phase NAME"), so that a timed
# run (scripts/ci-time) says where its time went.
deps:
	@echo "== phase deps"
	@scripts/install-deps build

configure: deps
	@echo "== phase configure"
	$(call configure_preset,$(PRESET) $(EXTRA_CMAKE))

build: configure
	@echo "== phase build"
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: check-deps build check-includes
	@echo "== phase ctest"
	@cd build/$(PRESET) && OMP_THREAD_LIMIT=1 ctest -j $(CTEST_JOBS) --output-on-failure
	@# On private test desktops, in lanes side by side (scripts/desktop-tests holds
	@# the table of which step runs in which lane): the installed product end to end, a
	@# recorded call and its Stats after a crash, a login keyring started locked and a data
	@# disk late or read-only waited out, the key-custody tests against a real keyring on a
	@# private session bus, the Memories window as a screen reader reads it over the
	@# accessibility bus, a self-update, and a launch after a Quit in either order.
	@echo "== phase desktop-tests"
	@scripts/desktop-tests build/$(PRESET)

e2e: build
	@scripts/test-desktop scripts/e2e-test build/$(PRESET)
	@scripts/test-desktop scripts/e2e-update build/$(PRESET)

# A module may include only the headers of the modules it depends on.
check-deps:
	@scripts/check-deps

# A batched build compiles several sources as one, which hides an include one of them
# forgets; each source a change can have broken is compiled alone (syntax only).
# The same sources then go through clang++ (syntax only, the compiler `make fuzz` uses):
# what g++ accepts and clang refuses never lands unseen.
check-includes: build
	@echo "== phase check-includes"
	@scripts/check-includes build/$(PRESET) $(JOBS) $(if $(INCLUDE_BASE),--since $(INCLUDE_BASE))
	@if command -v clang++ >/dev/null 2>&1; then \
	  scripts/check-includes build/$(PRESET) $(JOBS) --compiler clang++ $(if $(INCLUDE_BASE),--since $(INCLUDE_BASE)); \
	else echo "check-includes: no clang++ here (scripts/install-deps installs it); the clang check is skipped"; fi

# The programs the tests start inherit the leak suppressions (libx265's, see the file).
sanitize:
	@LSAN_OPTIONS=suppressions=$(CURDIR)/cmake/lsan.supp $(MAKE) test PRESET=sanitize

# ThreadSanitizer over the tests that share stores and connections between threads.
TSAN_TESTS ?= QuorvanSQLTests QuorvanEngineStoreTests
tsan: deps
	$(call configure_preset,tsan $(EXTRA_CMAKE))
	@cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TESTS)
	@set -e; for t in $(TSAN_TESTS); do TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/Tests/$$t --gtest_brief=1; done

# The release programs packed into an archive with its signed feed entry (build/release/dist).
release: release-programs
	@scripts/release-archive --build build/release

# The release programs. They build without a warning with g++ 12 (the known false
# positives are avoided where they arose), but without -Werror: a newcomer's other
# compiler may warn where this one does not, and that must not stop `make run`.
release-programs: deps
	$(call configure_preset,release -DQUORVAN_WERROR=OFF)
	@cmake --build --preset release -j $(JOBS) --target $(RUN_TARGETS)

# Installs the release programs into $(ROOT) with a signed manifest.
install: release-programs
	@scripts/install-root --build build/release $(ROOT)

# Installs, then runs the daemon under the service manager until Ctrl-C; without a
# display, on the private test desktop with a scripted activity.
run: install
	@scripts/run $(ROOT)

# The running daemon on the test desktop: CPU at rest and at work, memory on a new
# store and with BENCH_MEMORIES memories, the data folder's growth per hour; beside
# them the capture beat's process-table read, kept and walked whole, on this machine.
bench-daemon: release-programs
	@cmake --build --preset release -j $(JOBS) --target quorvan_bench_process_table
	@scripts/test-desktop scripts/bench-daemon --duration $(BENCH_SECONDS) --rest $(BENCH_REST) \
	  --memories $(BENCH_MEMORIES) build/release

# Every benchmark, then one summary table (figure, goal, baseline). The long runs (a
# million-note corpus, a minute of the idle live runner) only with BENCH_LONG=1.
BENCH_LONG ?=
BENCH_LONG_RUNS = BM_RecallBestFirst|BM_LiveRunnerIdle
bench: deps
	$(call configure_preset,release $(EXTRA_CMAKE))
	@cmake --build --preset release -j $(JOBS) --target quorvan_bench
	@build/release/bench/quorvan_bench $(if $(BENCH_LONG),,--benchmark_filter='-$(BENCH_LONG_RUNS)') \
	  --benchmark_out=build/release/bench.json --benchmark_out_format=json

# Every migration step over a store of about 1.35 GB built in a temporary folder (removed
# afterwards; about 4 GB free are needed there), then over a small store whose moments
# hold a few 1 MB lines, each beside a plain copy of the same file and VACUUM INTO.
# BENCH_MIGRATION_ARGS passes options on (--long-only, --moments N, --long-texts K).
BENCH_MIGRATION_ARGS ?=
bench-migration: deps
	$(call configure_preset,release $(EXTRA_CMAKE))
	@cmake --build --preset release -j $(JOBS) --target quorvan_bench_migration
	@build/release/bench/quorvan_bench_migration $(BENCH_MIGRATION_ARGS)

fuzz: deps
	$(call configure_preset,fuzz)
	@cmake --build --preset fuzz -j $(JOBS)
	@echo "fuzz targets are in build/fuzz/fuzz/"

# Every fuzz target built and run for a few seconds from its seeds (not part of .ci/run:
# a second full build with clang does not fit CI's time; run it beside CI or before a
# stop that touches a parser).
FUZZ_SECONDS ?= 5
fuzz-smoke: deps
	@scripts/fuzz-smoke $(FUZZ_SECONDS) $(JOBS)

# A fresh clone's .ci/run timed the same way each time: two cores, no compiler cache,
# an empty build folder (scripts/ci-time --help for the knobs).
ci-time:
	@scripts/ci-time

clean:
	@rm -rf build/dev build/ci build/release build/sanitize build/tsan build/fuzz
