# Thin wrapper around CMake. `make test` and `make run` work on a fresh Debian 12
# machine: both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench fuzz format clean

deps:
	scripts/install-deps

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	$(BUILD)/src/quorvane

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@if [ -x tests/e2e/run ]; then tests/e2e/run $(BUILD); fi

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-bench -j $(JOBS)
	scripts/run-bench build-bench

# libFuzzer targets need clang; Debian's clang-16 understands the C++23 library.
fuzz: deps
	CXX=clang++-16 CC=clang-16 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-bench build-fuzz
