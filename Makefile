# Wraps CMake: `make demo`, `make test`, `make run`. Binaries land in build/bin/.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CI turns warnings into errors.
WERROR := $(if $(CI),ON,OFF)
CLI := $(BUILD_DIR)/bin/kerfline-cli

.PHONY: all deps configure build demo test run clean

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

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/kerfline

clean:
	rm -rf $(BUILD_DIR)
