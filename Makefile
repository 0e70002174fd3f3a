# Quick start: `make run` renders audio through the effect, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench test-asan test-tsan fuzz clean

all: build

setup:
	@tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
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

# Sanitizer runs of the same tests, each in a build tree of its own.
test-asan: setup
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADRUNE_SANITIZE=address,undefined -DKADRUNE_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ctest --test-dir build-asan --output-on-failure -j $(JOBS) -E Slow

test-tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADRUNE_SANITIZE=thread -DKADRUNE_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target kadrune_tsan_tests
	@KADRUNE_SHORT_RUN=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L tsan

# A bounded libFuzzer run over the frozen-loop blob reader (clang).
FUZZ_SECONDS ?= 60
fuzz: setup
	@tools/run-fuzz.sh $(FUZZ_SECONDS)

clean:
	@rm -rf build build-asan build-tsan build-fuzz
