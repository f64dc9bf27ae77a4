# Wrapper around the CMake build. `make run` starts Kolba, `make test` runs every test
# (the normal build's tests and a short fuzzing pass under AddressSanitizer and UBSan;
# `make test-asan` runs the unit tests under the sanitizers too).
JOBS      ?= $(shell nproc)
BUILD     ?= build
FUZZ      ?= build-fuzz
BENCH     ?= build-bench
RELEASE   ?= build-release
PREFIX    ?= /usr
FUZZ_SECS ?= 15
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build deps run run-program test check test-asan test-tsan fuzz bench install uninstall clean

all: build

# The packages come first: every configure step below waits for them (order-only), also
# under `make -j`. `make run` and `make install` get an office that shows its documents;
# the tests need only the headless one.
deps:
	@scripts/install-deps $(DEPS_FLAGS)
run-program install: DEPS_FLAGS := --desktop

# The program and its tests; optimised, without debug information (quicker to build).
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKOLBA_BENCH=OFF

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The display is looked for first; then only what running needs is built (the program,
# its modules and scanner layer, its language file, the options program), not the tests.
run:
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
	  echo "No display found. Start Kolba in a virtual X server with:"; \
	  echo "  xvfb-run -a -s '-screen 0 1280x800x24' make run"; \
	  echo "or set QT_QPA_PLATFORM=offscreen."; exit 1; \
	fi
	@$(MAKE) --no-print-directory run-program

run-program: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kolba_runnable
	KOLBA_REGISTRY=$(CURDIR)/$(BUILD)/registry.ini $(BUILD)/src/app/kolba

# Tests of the normal build only; a failed test is run once more at the end of the
# log, with what the machine had (the reason stays the first run's).
check: build
	cd $(BUILD) && { ctest -j $(JOBS) --output-on-failure || $(CURDIR)/scripts/report-failed-tests; }

# One clang build with AddressSanitizer and UBSan holds the fuzz targets and the unit tests.
$(FUZZ)/CMakeCache.txt: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
	  -DKOLBA_FUZZ=ON -DKOLBA_TESTS=ON -DKOLBA_BENCH=OFF -DKOLBA_UNIT_ONLY=ON

# The unit tests under the sanitizers (`make test-asan`; not part of `make test`, to keep it short).
test-asan: deps $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS)
	cd $(FUZZ) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest -j $(JOBS) -L unit --output-on-failure

# The unit tests under ThreadSanitizer (`make test-tsan`). Debian's Qt is not built with it:
# tests/support/tsan.supp hides the races it cannot see through inside Qt.
TSAN      ?= build-tsan
TSAN_FLAGS := -fsanitize=thread -O1 -gline-tables-only
$(TSAN)/CMakeCache.txt: | deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
	  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread -DKOLBA_BENCH=OFF -DKOLBA_UNIT_ONLY=ON

test-tsan: deps $(TSAN)/CMakeCache.txt
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/support/tsan.supp" \
	  ctest -j $(JOBS) -L unit --output-on-failure

fuzz: deps $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS) --target kolba_fuzzers
	FUZZ_SECS=$(FUZZ_SECS) fuzz/run-all $(FUZZ)

# Every test of the normal build, then each libFuzzer target under ASan and UBSan.
test: check fuzz

# Benchmarks get a Release build of their own.
bench: deps
	cmake -S . -B $(BENCH) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKOLBA_TESTS=OFF -DKOLBA_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	bench/run-all $(BENCH)

# A Release build without tests, installed into $(PREFIX) (CUPS looks in /usr/lib/cups),
# then the printer queue, when cupsd runs; a staged install (DESTDIR=...) adds no printer.
KOLBA_LPADMIN := lpadmin -p Kolba -E -v kolba:/ -P $(PREFIX)/share/ppd/kolba/kolba.ppd \
	-o printer-op-policy=authenticated -o printer-is-shared=false -o print-scaling-default=auto-fit
install: deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKOLBA_TESTS=OFF -DKOLBA_BENCH=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE) -j $(JOBS)
	cmake --install $(RELEASE)
	@packaging/add-printer $(KOLBA_LPADMIN)

# Removes the printer queue and every file that `make install` put in place, from the
# list of them installed with the program (no build needed: it works after `make clean`).
uninstall:
	@packaging/uninstall $(PREFIX)

clean:
	rm -rf $(BUILD) $(FUZZ) $(BENCH) $(RELEASE) $(TSAN)
