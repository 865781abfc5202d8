# Wraps CMake: `make demo`, `make test`, `make run`. Binaries land in build/bin/.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The suites' tests mostly wait on lines and time-outs: four at a time a core keep it busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 )))
# CI turns warnings into errors.
WERROR := $(if $(CI),ON,OFF)
CLI := $(BUILD_DIR)/bin/kerfline-cli
# Ninja where it is installed (it keeps both cores busy across targets); a build folder keeps
# the generator it was made with.
GENERATOR := $(if $(shell command -v ninja),Ninja,Unix Makefiles)
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(GENERATOR)")

# One clang build with AddressSanitizer and UBSan holds the sanitized suites and the fuzzers.
# Its reports need only the lines of each frame: line tables, not full debug information.
SAN_DIR ?= build-san
# How long each fuzzer runs in `make test`; `make fuzz` gives each 300 s for a long look.
FUZZ_SECONDS ?= 20
FUZZERS := job frame size picture

.PHONY: all deps configure build db demo test unit-test run clean check-sanitize fuzz-build fuzz \
	tidy screenshot install package sanitize-build sanitize-test fuzz-run windows \
	windows-if-at-hand wine-test mutants

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) $(call generator,$(BUILD_DIR)) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DKERFLINE_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	$(CLI) inspect examples/demo.bin
	$(CLI) console set-origin --port sim
	$(CLI) cut examples/demo.bin --port sim --size 5 --trace
	@echo "=== again, on a cutter that pauses inside every fifth reply as a busy line does: the late byte is dropped, never read as the next reply"
	KERFLINE_SIM_OPTIONS="--pause-in-reply 5:7:300" $(CLI) cut examples/demo.bin --port sim --size 5 --trace

# Everything: the suite, clang-tidy, the Windows compile, the suite again under ASan/UBSan,
# and each fuzzer briefly; a table of the stages and their times at the end.
test: deps
	@MAKE="$(MAKE)" scripts/make-test.sh

unit-test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

# The core, the CLI, their tests and the fuzzers, built once with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (the libraries also with libFuzzer's coverage).
sanitize-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(SAN_DIR) $(call generator,$(SAN_DIR)) \
	    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DKERFLINE_SANITIZE=ON \
	    -DKERFLINE_FUZZ=ON -DKERFLINE_GUI=OFF -DKERFLINE_BENCH=OFF -DKERFLINE_WERROR=$(WERROR)
	cmake --build $(SAN_DIR) -j $(JOBS)

sanitize-test: sanitize-build
	cd $(SAN_DIR) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(TEST_JOBS)

check-sanitize: sanitize-test

fuzz-build: sanitize-build

# New inputs go to $(SAN_DIR)/corpus; the committed seeds stay as they are. Each fuzzer is
# single-threaded: as many run at once as there are cores.
fuzz-run: sanitize-build
	@printf '%s\n' $(FUZZERS) | xargs -P $(JOBS) -I{} sh -c '\
	    mkdir -p $(SAN_DIR)/corpus/{} $(SAN_DIR)/artifacts && \
	    $(SAN_DIR)/bin/fuzz_{} -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	        -artifact_prefix=$(SAN_DIR)/artifacts/{}- \
	        $(SAN_DIR)/corpus/{} tests/fuzz/corpus/{} 2>$(SAN_DIR)/fuzz_{}.log \
	    || { tail -n 40 $(SAN_DIR)/fuzz_{}.log; exit 1; }; \
	    echo "fuzz_{}: $$(grep -E "^stat::number_of_executed_units" $(SAN_DIR)/fuzz_{}.log)"' \
	    || exit 1

fuzz: FUZZ_SECONDS = 300
fuzz: fuzz-run

# A compile database of a file at a time (the build compiles each library's sources together),
# for clang-tidy and the Windows compile; configured only, never built.
db: deps
	cmake -S . -B $(BUILD_DIR)/db -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKERFLINE_UNITY=OFF \
	    -DKERFLINE_WERROR=$(WERROR) >/dev/null

# clang-tidy over every folder but the dialog's and the bus's, a library at a time; units unchanged since a clean run are not
# checked again (scripts/tidy.sh).
tidy: db
	scripts/tidy.sh $(BUILD_DIR)/db $(JOBS)

run: build
	$(BUILD_DIR)/bin/kerfline

# kerfline.exe and kerfline-cli.exe, the folder that runs on Windows, its zip and the installer,
# in $(WINDOWS_DIR). Builds Qt for Windows first (about an hour) unless one is at hand.
WINDOWS_DIR ?= build-windows
windows: deps
	WINDOWS_DIR=$(WINDOWS_DIR) WERROR=$(WERROR) JOBS=$(JOBS) scripts/windows.sh

# The same, only with a Qt for Windows already at hand (exit status 3 without one).
windows-if-at-hand: deps
	WINDOWS_DIR=$(WINDOWS_DIR) WERROR=$(WERROR) JOBS=$(JOBS) scripts/windows.sh --at-hand

# The Windows programs under Wine against the virtual cutter (tests/wine_check.sh).
wine-test: build
	tests/wine_check.sh $(WINDOWS_DIR) $(BUILD_DIR)/bin examples/demo.bin $(BUILD_DIR)/tests/e2e

# Each change kept in tests/mutants/ applied alone to a scratch copy and the tests that should
# catch it run, then a seeded sample of slips made mechanically in FILES (COUNT a file, SEED),
# each against the whole suite: tables of who caught which (scripts/mutants.sh). Slow, so not
# part of `test`. MUTANTS=patches or MUTANTS=sampled for one kind.
mutants: deps
	JOBS=$(JOBS) scripts/mutants.sh

# Installs with CMake's rules: `make install PREFIX=/usr DESTDIR=/tmp/stage`.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A Debian package (.deb) in $(BUILD_DIR).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The README's picture of the dialog in the middle of a run, taken under Xvfb.
screenshot: build
	scripts/screenshot-dialog.sh $(BUILD_DIR)/bin examples/demo.bin docs/dialog-run.png

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(WINDOWS_DIR) build-mutants
