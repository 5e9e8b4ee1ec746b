# make run: install what is missing, build, run the monitor.  make test: the same, then every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run build test deps test-deps clean

run: build
	./$(BUILD_DIR)/velkaro

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: test-deps node_modules/.package-lock.json
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

# The browser-test tooling, exactly as locked.
node_modules/.package-lock.json: package.json package-lock.json | test-deps
	npm ci --no-audit --no-fund

clean:
	rm -rf $(BUILD_DIR)
