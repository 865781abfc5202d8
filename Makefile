# Wraps CMake: `make demo`, `make test`, `make run`. Binaries land in build/bin/.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CI turns warnings into errors.
WERROR := $(if $(CI),ON,OFF)
CLI := $(BUILD_DIR)/bin/kerfline-cli

ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
# How long each fuzzer runs: `make fuzz` for a long look, a short run inside `make test`.
FUZZ_SECONDS ?= 300
FUZZERS := job frame size picture

.PHONY: all deps configure build demo test unit-test run clean check-sanitize fuzz-build fuzz tidy \
	screenshot check-windows install package

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKERFLINE_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	$(CLI) inspect examples/demo.bin
	$(CLI) console set-origin --port sim
	$(CLI) cut examples/demo.bin --port sim --size 5 --trace

# Everything: clang-tidy, the suite, the Windows compile, each fuzzer briefly, the suite again
# under ASan/UBSan.
test: deps
	$(MAKE) tidy
	$(MAKE) unit-test
	$(MAKE) check-windows
	$(MAKE) fuzz FUZZ_SECONDS=20
	$(MAKE) check-sanitize

unit-test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The core, the CLI and their tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
check-sanitize: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKERFLINE_SANITIZE=ON \
	    -DKERFLINE_GUI=OFF -DKERFLINE_BENCH=OFF -DKERFLINE_WERROR=$(WERROR)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKERFLINE_FUZZ=ON -DKERFLINE_GUI=OFF -DKERFLINE_TESTS=OFF -DKERFLINE_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZERS))

# New inputs go to $(FUZZ_DIR)/corpus; the committed seeds stay as they are.
fuzz: fuzz-build
	@for f in $(FUZZERS); do \
	    mkdir -p $(FUZZ_DIR)/corpus/$$f $(FUZZ_DIR)/artifacts && \
	    echo "fuzz_$$f: $(FUZZ_SECONDS) s" && \
	    $(FUZZ_DIR)/bin/fuzz_$$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	        -artifact_prefix=$(FUZZ_DIR)/artifacts/$$f- \
	        $(FUZZ_DIR)/corpus/$$f tests/fuzz/corpus/$$f 2>$(FUZZ_DIR)/fuzz_$$f.log \
	        || { tail -n 40 $(FUZZ_DIR)/fuzz_$$f.log; exit 1; }; \
	    grep -E '^stat::number_of_executed_units' $(FUZZ_DIR)/fuzz_$$f.log; \
	done

tidy: build
	run-clang-tidy -p $(BUILD_DIR) -quiet -j $(JOBS) '$(CURDIR)/(link|job|preview|tools)/.*\.cpp$$'

run: build
	$(BUILD_DIR)/bin/kerfline

# Every source of the programs compiled for Windows with mingw-w64, syntax only.
check-windows: build
	scripts/check-windows.sh $(BUILD_DIR)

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
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
