# Quick start: `make run` renders audio through the effect, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# ON builds the engine with the standard library's maths (the reference build;
# the golden hashes are those of the engine's own maths). Given on every
# configure, so that a build tree keeps no stale choice of its own.
REFERENCE_MATH ?= OFF

.PHONY: all setup configure build run test bench test-asan test-tsan fuzz fuzz-long clean

all: build

setup:
	@tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKADRUNE_REFERENCE_MATH=$(REFERENCE_MATH) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the render command and what it links: the tests, benchmarks and artwork
# wait for `make test` and `make bench`.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kadrune
	@mkdir -p out
	@$(BUILD)/tools/kadrune render $${IN:+"$$IN"} $(if $(IN),,--demo) out/kadrune-render.wav $(ARGS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@$(BUILD)/bench/kadrune_bench

# Kadrune's renders timed against peer plug-ins (Calf's LV2 plug-ins through
# lv2file, installed from Debian when missing), one run, medians of repeats.
# PEER_ARGS='--compare OTHER/tools/kadrune' times a second build alongside.
.PHONY: bench-peers
PEER_REPEATS ?= 5
PEER_ARGS ?=
bench-peers: build
	@tools/setup.sh --peers
	@$(BUILD)/bench/kadrune_peer_bench --kadrune $(BUILD)/tools/kadrune --work $(BUILD)/bench-peers --repeats $(PEER_REPEATS) $(PEER_ARGS)

# Sanitizer runs of the same tests, each in a build tree of its own. Line
# tables are all a sanitizer report needs of the debug information, and cost a
# fraction of full debug information to compile and link. LeakSanitizer stays
# on (ASan's default): a leak fails the run.
SANITIZE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADRUNE_BUILD_BENCH=OFF -DKADRUNE_REFERENCE_MATH=$(REFERENCE_MATH) \
	-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

test-asan: setup
	@cmake -S . -B build-asan $(SANITIZE_FLAGS) -DKADRUNE_SANITIZE=address,undefined >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS="$${ASAN_OPTIONS:+$$ASAN_OPTIONS:}detect_leaks=1" ctest --test-dir build-asan --output-on-failure -j $(JOBS) -E Slow

# Only the threaded tests and the validation suites, and what they link.
test-tsan: setup
	@cmake -S . -B build-tsan $(SANITIZE_FLAGS) -DKADRUNE_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target kadrune_tsan_tests
	@ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L tsan

# libFuzzer over the readers of outside bytes (clang): every target at once
# for FUZZ_SECONDS each, or each target for FUZZ_INPUTS inputs.
FUZZ_SECONDS ?= 30
FUZZ_INPUTS ?= 10000000
fuzz: setup
	@JOBS=$(JOBS) tools/run-fuzz.sh $(FUZZ_SECONDS)

fuzz-long: setup
	@JOBS=$(JOBS) tools/run-fuzz.sh --long $(FUZZ_INPUTS)

clean:
	@rm -rf build build-asan build-tsan build-fuzz build-fuzz-long
