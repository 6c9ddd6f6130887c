# The front door: `make run` and `make test` set up what is missing, build
# and then run the program or every test.

ARGS ?=
TEST_PRESETS ?= release asan tsan

DEBIAN_PACKAGES := cmake ninja-build g++ pkg-config nlohmann-json3-dev libicu-dev \
	libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libobjc-12-dev \
	libsystemd-dev dbus dbus-daemon
BREW_PACKAGES := cmake ninja nlohmann-json icu4c googletest google-benchmark libpng

ifeq ($(shell uname -s),Darwin)
JOBS := $(shell sysctl -n hw.ncpu)
# Homebrew keeps ICU out of the default search paths.
export ICU_ROOT := $(shell brew --prefix icu4c 2>/dev/null)
else
JOBS := $(shell nproc)
endif

.PHONY: run test deps

run: deps
	cmake --preset release
	cmake --build --preset release --target tonvira-menu
	./build/release/tonvira-menu $(ARGS)

test: deps
	@for preset in $(TEST_PRESETS); do \
		cmake --preset $$preset && \
		cmake --build --preset $$preset && \
		ctest --preset $$preset -j $(JOBS) || exit 1; \
	done

deps:
ifeq ($(shell uname -s),Darwin)
	@brew list $(BREW_PACKAGES) >/dev/null 2>&1 || brew install $(BREW_PACKAGES)
else
	@missing=$$(for p in $(DEBIAN_PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi; \
		echo "Installing:" $$missing; \
		$$sudo apt-get update && \
		$$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
endif
