# make node   installs what is missing, builds in Release, puts setup and status
#             in node/ and runs setup there
# make test   checks the layout, builds and runs the whole test suite
# make test-windows  cross-builds for Windows x86-64 with mingw-w64 and runs
#             the suite under wine
# make dist   builds the releases into dist/: the Debian packages, a Linux
#             tarball, the Windows zip and SHA256SUMS (scripts/dist)
# make test-dist  makes the releases and checks them as operators meet them
# make format lays out every C++ source as .clang-format says
# make bench  builds the benchmarks in Release and prints them beside their baselines

BUILD_DIR   ?= build
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps node test test-windows dist test-dist bench fuzz format clean

deps:
	./scripts/install-deps

node: deps
	cmake -S . -B $(BUILD_DIR)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELMOVANE_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)/release -j $(JOBS) --target setup status
	mkdir -p node
	cp $(BUILD_DIR)/release/src/setup node/setup
	cp $(BUILD_DIR)/release/src/status node/status
	cd node && ./setup

# The suite runs twice: as built for use, and under the address and
# undefined-behaviour sanitizers, which must stay silent.
test: deps
	./scripts/format --check
	cmake -S . -B $(BUILD_DIR)/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)/debug -j $(JOBS)
	cd $(BUILD_DIR)/debug && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD_DIR)/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRELMOVANE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)/sanitize -j $(JOBS)
	cd $(BUILD_DIR)/sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The Windows cross-build links libraries built from Debian's sources by
# scripts/build-windows-deps (cached outside the tree). Wine keeps its prefix in
# the build folder. The suite runs without network (only the loopback
# interface) where the system allows a network namespace, wine's server
# included: it makes the sockets of the programs it serves. The server and
# wine's background services are started first, detached from the output, so
# that no test waits on them, and stopped at the end. A server left running in
# the prefix (an interrupted run) is stopped first: a second `wineserver -p`
# fails. Wine's server keeps its socket in a folder below TMPDIR, which is in
# the build folder too, so that the run leaves nothing in /tmp.
WINDOWS_DIR = $(abspath $(BUILD_DIR)/windows)
WINE_ENV = WINEPREFIX=$(WINDOWS_DIR)/wine TMPDIR=$(WINDOWS_DIR)/tmp WINEDEBUG=$${WINEDEBUG:--all} \
  WINEDLLOVERRIDES="mscoree,mshtml="

test-windows:
	./scripts/install-deps windows
	deps=$$(JOBS=$(JOBS) ./scripts/build-windows-deps) && \
	export $(WINE_ENV) && \
	mkdir -p $(WINDOWS_DIR)/wine $(WINDOWS_DIR)/tmp && \
	trap 'wineserver -k 2>/dev/null || true' EXIT && \
	{ wineserver -k 2>/dev/null; wineserver -w; true; } && \
	wineserver -p && wine cmd /c exit </dev/null >/dev/null 2>&1 && \
	cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DTRELMOVANE_WINDOWS_DEPS="$$deps" $(CMAKE_FLAGS) && \
	cmake --build $(WINDOWS_DIR) -j $(JOBS) && \
	{ wineserver -k; wineserver -w; true; } && \
	cd $(WINDOWS_DIR) && \
	suite='wineserver -p && wine cmd /c exit </dev/null >/dev/null 2>&1 && \
	  ctest --output-on-failure -j $(JOBS); status=$$?; wineserver -k; exit $$status' && \
	if unshare -n true 2>/dev/null; then \
	  unshare -n sh -c "ip link set lo up && $$suite"; \
	else \
	  sh -c "$$suite"; \
	fi

dist:
	./scripts/install-deps dist
	JOBS=$(JOBS) ./scripts/dist

test-dist: dist
	./tests/dist/dist_test.sh dist

bench: deps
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
