# Lectorna: build, run, test and benchmark from the repository root.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

.PHONY: build app run serve test test-native test-browser test-desktop test-package test-sanitize bench install package deps clean

# Everything: the reader, its tests and benchmarks.
build:
	@scripts/install-deps test
	$(CONFIGURE) -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The reader alone, with only what building and running it need; a build folder made by `build` is kept as it is.
app:
	@scripts/install-deps run
	@[ -f $(BUILD)/CMakeCache.txt ] || $(CONFIGURE) -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target lectorna

run: app
	$(BUILD)/app/lectorna

serve: app
	$(BUILD)/app/lectorna --serve

test: build test-native test-browser test-desktop test-package

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-browser: build
	cd tests/browser && npm ci --no-audit --no-fund --loglevel=error && npm test

test-desktop: build
	cd tests/desktop && npm ci --no-audit --no-fund --loglevel=error && npm test

# The Debian package installed into a scratch root and run from there.
test-package: package
	cd tests/package && BUILD=$(abspath $(BUILD)) node ../run-node-tests.js

# Native and HTTP tests again, built with the sanitizers: address and undefined behaviour, then thread.
SANITIZERS ?= address thread
SANITIZER_OPTIONS = ASAN_OPTIONS=abort_on_error=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/tests/ubsan-suppressions.txt \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan-suppressions.txt
test-sanitize:
	@scripts/install-deps test
	@for s in $(SANITIZERS); do \
	  cmake -S . -B $(BUILD)-$$s -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLECTORNA_SANITIZE=$$s >/dev/null && \
	  cmake --build $(BUILD)-$$s -j $(JOBS) && \
	  $(SANITIZER_OPTIONS) ctest --test-dir $(BUILD)-$$s --output-on-failure -j $(JOBS) || exit 1; \
	done

# BENCH_BASELINE=<another lectorna> measures the chapter rate of that build in the same run, for comparison.
bench: build
	$(BUILD)/bench/lectorna_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	$(BUILD)/bench/lectorna_peak_memory
	$(BUILD)/bench/lectorna_window_start $(BUILD)/app/lectorna
	$(BUILD)/bench/lectorna_speech_start $(BUILD)/app/lectorna
	$(BUILD)/bench/lectorna_import_speed $(BUILD)/app/lectorna
	bench/chapter_rate.sh $(BENCH_BASELINE) $(BUILD)/app/lectorna
	cd tests/browser && npm ci --no-audit --no-fund --loglevel=error && LECTORNA_HOST=$(abspath $(BUILD))/app/lectorna node ../../bench/page_speed.mjs

# libFuzzer targets, built with clang and the address and undefined-behaviour sanitizers in a
# folder of their own, each run for FUZZ_SECONDS; not part of `make test`.
.PHONY: fuzz
fuzz:
	@scripts/install-deps test
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLECTORNA_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	UBSAN_OPTIONS=suppressions=$(CURDIR)/tests/ubsan-suppressions.txt cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

install: app
	cmake --install $(BUILD) --prefix $(or $(PREFIX),$(HOME)/.local)

package: build
	cd $(BUILD) && cpack -G DEB

deps:
	scripts/install-deps test

clean:
	rm -rf $(BUILD)
