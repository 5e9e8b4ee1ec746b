# make run: install what is missing, build, run the monitor.  make test: the same, then every test.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-win
JOBS ?= $(shell nproc)

.PHONY: run build check test windows package reproducible bench fuzz soak deps test-deps windows-deps clean

# The packages' file dates: the commit's, so that two builds of one commit give the same bytes.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif

run: build
	./$(BUILD_DIR)/velkaro

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The quick loop: the unit, in-process and fixture tests only.
check: test-deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target check_tests
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -L check

test: test-deps node_modules/.package-lock.json
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	python3 scripts/under_load.py -- ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -L 'check|live'
	cmake -S . -B $(BUILD_DIR)-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKARO_SANITIZE=ON
	cmake --build $(BUILD_DIR)-sanitize -j $(JOBS)
	ctest --test-dir $(BUILD_DIR)-sanitize --output-on-failure -j $(JOBS)
	scripts/fuzz.sh 10 $(BUILD_DIR)-fuzz
	cmake -S . -B $(WINDOWS_BUILD_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)
	scripts/test-windows.sh $(WINDOWS_BUILD_DIR)

# The Windows executable, cross-built: $(WINDOWS_BUILD_DIR)/velkaro.exe
windows: windows-deps
	cmake -S . -B $(WINDOWS_BUILD_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS) --target velkaro

# build/velkaro_1.0.0_amd64.deb, build-win/velkaro-1.0.0-windows-x86_64.zip and build/SHA256SUMS
# for both (check them from here with: sha256sum -c build/SHA256SUMS). The umask and the time zone
# are fixed because CPack makes the folders under the umask and dates zip entries in local time.
package: build windows
	rm -f $(BUILD_DIR)/velkaro_*.deb $(WINDOWS_BUILD_DIR)/velkaro-*.zip
	cd $(BUILD_DIR) && umask 022 && cpack -G DEB
	cd $(WINDOWS_BUILD_DIR) && umask 022 && TZ=UTC cpack -G ZIP
	sha256sum $(BUILD_DIR)/velkaro_*.deb $(WINDOWS_BUILD_DIR)/velkaro-*.zip > $(BUILD_DIR)/SHA256SUMS
	cat $(BUILD_DIR)/SHA256SUMS

# The commit built twice in two folders without a compiler cache; velkaro, the .deb, velkaro.exe
# and the zip compared byte for byte.
reproducible: windows-deps
	JOBS=$(JOBS) scripts/reproducible.sh $(BUILD_DIR)-reproducible

# Velkaro beside nginx and node_exporter on this machine: build/bench/report.md
bench:
	@scripts/install-deps.sh bench
	cmake -S . -B $(BUILD_DIR)-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_TESTS=OFF
	cmake --build $(BUILD_DIR)-release -j $(JOBS) --target velkaro velkaro_bench
	python3 bench/run.py $(BUILD_DIR)-release/velkaro $(BUILD_DIR)/bench/report.md 3

# Each fuzz target for five minutes.
fuzz: test-deps
	scripts/fuzz.sh 300 $(BUILD_DIR)-fuzz

# Load and faults against the real executable (also part of make test).
soak: build test-deps
	python3 tests/soak/soak.py $(BUILD_DIR)/velkaro

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

windows-deps:
	@scripts/install-deps.sh windows

# The browser-test tooling, exactly as locked.
node_modules/.package-lock.json: package.json package-lock.json | test-deps
	npm ci --no-audit --no-fund

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-sanitize $(BUILD_DIR)-fuzz $(BUILD_DIR)-release $(BUILD_DIR)-reproducible $(WINDOWS_BUILD_DIR)
