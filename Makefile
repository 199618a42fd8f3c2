# Lectorna: build, run, test and benchmark from the repository root.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: build run serve test test-native test-browser test-desktop test-package bench install package deps clean

build:
	@scripts/install-deps --check || scripts/install-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/lectorna

serve: build
	$(BUILD)/app/lectorna --serve

test: build test-native test-browser test-desktop test-package

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-browser: build
	cd tests/browser && npm ci --no-audit --no-fund --loglevel=error && npm test

test-desktop: build
	@if [ -f tests/desktop/package.json ]; then cd tests/desktop && npm ci --no-audit --no-fund --loglevel=error && npm test; fi

# The Debian package installed into a scratch root and run from there.
test-package: package
	BUILD=$(BUILD) node --test tests/package/

bench: build
	$(BUILD)/bench/lectorna_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	$(BUILD)/bench/lectorna_peak_memory
	$(BUILD)/bench/lectorna_window_start $(BUILD)/app/lectorna
	$(BUILD)/bench/lectorna_speech_start $(BUILD)/app/lectorna
	cd tests/browser && npm ci --no-audit --no-fund --loglevel=error && LECTORNA_HOST=$(abspath $(BUILD))/app/lectorna node ../../bench/page_speed.mjs

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),$(HOME)/.local)

package: build
	cd $(BUILD) && cpack -G DEB

deps:
	scripts/install-deps

clean:
	rm -rf $(BUILD)
