# make node   installs what building and running the node needs, builds in
#             Release, puts setup and status in node/ and runs setup there
# make test   installs what the tests need besides, checks the layout, builds
#             and runs the whole test suite
# make test-windows  cross-builds for Windows x86-64 with mingw-w64 and runs
#             the suite under wine
# make dist   builds the releases into dist/: the Debian packages, a Linux
#             tarball, the Windows zips and SHA256SUMS (scripts/dist)
# make test-dist  makes the releases and checks them as operators meet them
# make format lays out every C++ source as .clang-format says
# make bench  builds the benchmarks in Release and prints them beside their baselines

BUILD_DIR   ?= build
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: node test test-windows dist test-dist bench fuzz format clean

node:
	./scripts/install-deps node
	cmake -S . -B $(BUILD_DIR)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMOVANE_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)/release -j $(JOBS) --target setup status
	mkdir -p node
	cp $(BUILD_DIR)/release/src/setup node/setup
	cp $(BUILD_DIR)/release/src/status node/status
	cd node && ./setup

# The suite runs twice: as built for use, and under the address and
# undefined-behaviour sanitizers, which must stay silent.
test:
	./scripts/install-deps test
	./scripts/format --check
	cmake -S . -B $(BUILD_DIR)/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)/debug -j $(JOBS)
	cd $(BUILD_DIR)/debug && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD_DIR)/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRELMOVANE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)/sanitize -j $(JOBS)
	cd $(BUILD_DIR)/sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# scripts/test-windows tells how.
test-windows:
	BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" ./scripts/test-windows

dist:
	./scripts/install-deps dist
	JOBS=$(JOBS) ./scripts/dist

test-dist: dist
	./tests/dist/dist_test.sh dist

bench:
	./scripts/install-deps test
	cmake -S . -B $(BUILD_DIR)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMOVANE_BUILD_TESTS=OFF -DTRELMOVANE_BUILD_BENCHMARKS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)/bench -j $(JOBS)
	./bench/report.sh $(BUILD_DIR)/bench/bench/*_bench

# libFuzzer targets, built with clang; FUZZ_SECONDS per target (300 by default).
fuzz:
	./scripts/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_DIR)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELMOVANE_FUZZ=ON -DTRELMOVANE_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)/fuzz -j $(JOBS)
	./fuzz/run.sh $(BUILD_DIR)/fuzz

format:
	./scripts/format

clean:
	rm -rf $(BUILD_DIR)
