# Two commands set up a fresh Debian/Ubuntu machine: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# `make bench BENCH_LONG=1` also measures memory after ten minutes of playing and
# its growth over 20 minutes with a 240-minute look-back (about 45 minutes more).
BENCH_LONG ?= 0
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# What the program folder holds; `make run` and `make install` build only these,
# `make test` and `make bench` build everything.
PROGRAM_TARGETS := klangwerft-player bass bassenc kwdecode
# The program folder `make run` uses: the player's files plus the user's own
# (favourites, settings, schedule, recordings). No target deletes it.
PROGRAM_DIR ?= program
# `make install`: the program folder in your home and the desktop menu entry.
PREFIX ?= $(HOME)/klangwerft-player
XDG_DATA_HOME ?= $(HOME)/.local/share

.PHONY: all setup build program run install uninstall package test asan fuzz bench screenshot clean

all: program

setup:
	@scripts/setup.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: setup $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

program: setup $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(PROGRAM_TARGETS)
	scripts/program-folder.sh update "$(BUILD_DIR)" "$(PROGRAM_DIR)"

run: program
	"$(PROGRAM_DIR)/klangwerft-player"

install: program
	scripts/program-folder.sh install "$(BUILD_DIR)" "$(PREFIX)" "$(XDG_DATA_HOME)"

uninstall:
	scripts/program-folder.sh uninstall "$(PREFIX)" "$(XDG_DATA_HOME)"

# The Debian package build/package/klangwerft-player_<version>_<arch>.deb
# (CPack's DEB generator over the build; see packaging/Package.cmake).
package: build
	cd $(BUILD_DIR) && cpack -G DEB
	@ls $(BUILD_DIR)/package/*.deb

test: build
	scripts/with-test-env.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j 2 $(CTEST_FLAGS)

asan: setup
	cmake -S . -B $(ASAN_DIR) -DKW_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	  scripts/with-test-env.sh ctest --test-dir $(ASAN_DIR) --output-on-failure -j 2 $(CTEST_FLAGS)

# libFuzzer targets (clang), each run for FUZZ_SECONDS; see scripts/run-fuzzers.sh.
fuzz: setup
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKW_FUZZ=ON \
	  -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

bench: build
	@scripts/setup.sh scripts/bench-packages.txt
	KW_BENCH_TEN_MINUTES=$(BENCH_LONG) scripts/with-test-env.sh scripts/run-benchmarks.sh $(BUILD_DIR)

screenshot: build
	scripts/screenshots.sh $(BUILD_DIR)

# Build products only. Older builds kept the user's files in the build
# folder: those move to the program folder first.
clean:
	scripts/program-folder.sh rescue "$(PROGRAM_DIR)" "$(BUILD_DIR)" "$(ASAN_DIR)"
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
