# Top-level entry points; see README.md.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The bundled sample runs a bounded number of frames; an explicit APP runs until stopped
# unless VUVOZI_MAX_FRAMES is set.
ifeq ($(origin APP), undefined)
APP := examples/hello/app.js
RUN_ENV := VUVOZI_MAX_FRAMES=$${VUVOZI_MAX_FRAMES:-120} VUVOZI_FIXED_DT=$${VUVOZI_FIXED_DT:-16}
else
RUN_ENV :=
endif

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	@$(MAKE) --no-print-directory deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DVZ_WERROR=ON $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the host, the modules it opens and its runtime folder: no tests, tools or benchmarks.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vorpane-server
	$(RUN_ENV) $(BUILD_DIR)/bin/vorpane-server $(APP)

# The benchmarks and the fuzz harnesses (with a plain main, see fuzz/CMakeLists.txt) are compiled
# (not run) with the suite, so they keep building as the code moves.
test: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks fuzzers
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@scripts/install-deps --bench
	cmake -S . -B $(BUILD_DIR) > /dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	scripts/run-benchmarks $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
