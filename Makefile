# Quick start: `make run` renders audio through the effect, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench test-asan test-tsan fuzz fuzz-long clean

all: build

setup:
	@tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@mkdir -p out
	@$(BUILD)/tools/kadrune render $(IN) out/kadrune-render.wav $(ARGS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@$(BUILD)/bench/kadrune_bench

# Sanitizer runs of the same tests, each in a build tree of its own.
test-asan: setup
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADRUNE_SANITIZE=address,undefined -DKADRUNE_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ctest --test-dir build-asan --output-on-failure -j $(JOBS) -E Slow

test-tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADRUNE_SANITIZE=thread -DKADRUNE_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target kadrune_tsan_tests
	@KADRUNE_SHORT_RUN=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L tsan

# libFuzzer over the readers of outside bytes (clang): every target at once
# for FUZZ_SECONDS each, or each target for FUZZ_INPUTS inputs.
FUZZ_SECONDS ?= 30
FUZZ_INPUTS ?= 10000000
fuzz: setup
	@JOBS=$(JOBS) tools/run-fuzz.sh $(FUZZ_SECONDS)

fuzz-long: setup
	@JOBS=$(JOBS) tools/run-fuzz.sh --long $(FUZZ_INPUTS)

clean:
	@rm -rf build build-asan build-tsan build-fuzz
