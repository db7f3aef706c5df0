# Two commands set up a fresh Debian/Ubuntu machine: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build run test asan bench screenshot clean

all: build

setup:
	@scripts/setup.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: setup $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/klangwerft-player

test: build
	scripts/with-test-env.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j 2 $(CTEST_FLAGS)

asan: setup
	cmake -S . -B $(ASAN_DIR) -DKW_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	  scripts/with-test-env.sh ctest --test-dir $(ASAN_DIR) --output-on-failure -j 2 $(CTEST_FLAGS)

bench: build
	scripts/with-test-env.sh scripts/run-benchmarks.sh $(BUILD_DIR)

screenshot: build
	scripts/screenshots.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
