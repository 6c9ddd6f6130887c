# The front door: `make run` and `make test` set up what is missing, build
# and then run the program or every test; `make fuzz` fuzzes the client;
# `make package` builds the Debian package and `make package-check` installs
# it on a clean Debian system; `make macos` cross-builds the macOS app.

ARGS ?=
TEST_PRESETS ?= release asan tsan
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := parse_fuzz answer_fuzz parse_diff_fuzz

# What building and running need (xdg-utils opens the web panel; GTK builds
# the module for XEmbed trays, which nothing else links), what the Debian
# package needs on top, and what the tests need on top of both (trayer, KDE
# Plasma's shell with its desktop layout, the accessibility bus and its
# Python bindings, which read its menu back, and GNUstep's Foundation, AppKit
# and X back end, a second AppKit for the front end).
RUN_PACKAGES := cmake ninja-build g++ pkg-config nlohmann-json3-dev libicu-dev \
	libpng-dev libobjc-12-dev libsystemd-dev libxcb1-dev xdg-utils libgtk-3-dev
PACKAGE_PACKAGES := $(RUN_PACKAGES) dpkg-dev file lintian
TEST_PACKAGES := $(PACKAGE_PACKAGES) libgtest-dev libgmock-dev libbenchmark-dev \
	clang libclang-rt-14-dev rapidjson-dev dbus dbus-daemon systemd \
	xvfb xfce4-panel xfce4-settings lxqt-panel gnome-themes-extra xdotool imagemagick \
	python3 python3-dbus python3-gi valgrind trayer x11-utils at-spi2-core gir1.2-atspi-2.0 \
	desktop-file-utils mandoc debootstrap socat time plasma-workspace plasma-desktop \
	libgnustep-base-dev libgnustep-gui-dev gnustep-back0.29-cairo
# The macOS cross build: Debian's LLVM for lipo and objdump, npm to fetch Zig
# (the nodejs of some machines brings npm along, so only asked for without it),
# and a compiler for this machine to build the tool that draws the app's icon.
MACOS_PACKAGES := llvm-14 zip python3 g++ $(if $(shell command -v npm),,npm)
BREW_RUN_PACKAGES := cmake ninja nlohmann-json icu4c
BREW_TEST_PACKAGES := $(BREW_RUN_PACKAGES) googletest google-benchmark libpng llvm rapidjson

ifeq ($(shell uname -s),Darwin)
JOBS := $(shell sysctl -n hw.ncpu)
# Homebrew keeps ICU out of the default search paths.
export ICU_ROOT := $(shell brew --prefix icu4c 2>/dev/null)
# Apple's clang has no libFuzzer; Homebrew's LLVM has.
FUZZ_CONFIGURE := -DCMAKE_CXX_COMPILER=$(shell brew --prefix llvm 2>/dev/null)/bin/clang++
else
JOBS := $(shell nproc)
FUZZ_CONFIGURE :=
endif

.PHONY: run test fuzz demo package package-check macos macos-check deps deps-run deps-package \
	deps-macos

# The run preset builds the program without any test.
run: deps-run
	cmake --preset run
	cmake --build --preset run --target tonvira-menu
	./build/run/tonvira-menu $(ARGS)

# The icon against the development stand-in service on a temporary socket.
demo: deps-run
	cmake --preset run
	cmake --build --preset run --target tonvira-menu tonvira-dev-service
	@dir=$$(mktemp -d /tmp/tonvira-demo-XXXXXX); socket=$$dir/service.sock; \
	./build/run/tonvira-dev-service serve $$socket & service=$$!; \
	trap 'kill $$service; rm -rf $$dir' EXIT INT TERM; \
	while [ ! -S $$socket ]; do sleep 0.1; done; \
	echo "Tell the service what to do, from another terminal:"; \
	echo "  ./build/run/tonvira-dev-service tell $$socket" \
		"normal | silent | refuse REASON | viewer NAME | alone | state on|paused|off"; \
	TONVIRA_MENU_SOCKET=$$socket ./build/run/tonvira-menu

# `make test` runs in stages, side by side where one does not need another:
# the release build first, so that its tests start soonest; then the release
# tests while the other presets, the macOS app, the package and the fuzzers
# build at a lower priority, so that the tests' sessions get the cores first;
# the asan and tsan tests, side by side, once the release tests are through.
# Each
# stage's output goes to build/stages/NAME.log and is printed only when the
# stage fails; how long each took, and the processor time it used, is printed
# at the end.
STAGES_DIR := build/stages
STAGE_NAMES := $(foreach preset,$(TEST_PRESETS),build-$(preset) tests-$(preset)) \
	macos package fuzz
BACKGROUND := nice -n 10
# The first preset's build has the machine to itself; the others yield.
NICE = $(if $(filter $(FIRST_PRESET),$*),,$(BACKGROUND))
# STAGE NAME, COMMAND runs COMMAND into NAME's log and notes how long it took.
stage = start=$$(date +%s); echo "started  $(1)"; \
	{ $(2); } >$(STAGES_DIR)/$(1).log 2>&1; status=$$?; \
	seconds=$$(($$(date +%s) - start)); \
	times >$(STAGES_DIR)/$(1).cpu; cpu=$$(tail -n 1 $(STAGES_DIR)/$(1).cpu); \
	printf '%-14s %5d s   (processor: user %s, system %s)%s\n' "$(1)" $$seconds $$cpu \
		"$$([ $$status -eq 0 ] || echo '  failed')" >>$(STAGES_DIR)/times.txt; \
	if [ $$status -eq 0 ]; then echo "finished $(1) in $$seconds s"; \
	else cat $(STAGES_DIR)/$(1).log; echo "FAILED   $(1) (log: $(STAGES_DIR)/$(1).log)"; \
		exit $$status; fi

test: deps
	@rm -rf $(STAGES_DIR) && mkdir -p $(STAGES_DIR)
	@start=$$(date +%s); \
	$(MAKE) --no-print-directory -j $(words $(STAGE_NAMES)) $(STAGE_NAMES:%=stage-%); \
	status=$$?; echo "Stage times (side by side; all in $$(($$(date +%s) - start)) s):"; \
	cat $(STAGES_DIR)/times.txt; exit $$status

.PHONY: $(STAGE_NAMES:%=stage-%)
$(TEST_PRESETS:%=stage-build-%): stage-build-%:
	@$(call stage,build-$*,cmake --preset $* && $(NICE) cmake --build --preset $*)
$(TEST_PRESETS:%=stage-tests-%): stage-tests-%: stage-build-%
	@$(call stage,tests-$*,ctest --preset $* -j $(JOBS))
stage-macos:
	@$(call stage,macos,$(BACKGROUND) $(MAKE) --no-print-directory macos-check)
stage-package:
	@$(call stage,package,$(BACKGROUND) $(MAKE) --no-print-directory package-check)
stage-fuzz:
	@$(call stage,fuzz,$(BACKGROUND) $(MAKE) --no-print-directory fuzz)
# What waits for what: every other build waits for the first preset's, and
# the other presets' tests (the sanitizers', slower) for the first preset's
# tests, so that no more end-to-end sessions run at once than the cores carry.
FIRST_PRESET := $(firstword $(TEST_PRESETS))
$(filter-out stage-build-$(FIRST_PRESET),$(TEST_PRESETS:%=stage-build-%)) stage-macos \
	stage-package stage-fuzz: stage-build-$(FIRST_PRESET)
$(filter-out stage-tests-$(FIRST_PRESET),$(TEST_PRESETS:%=stage-tests-%)): \
	stage-tests-$(FIRST_PRESET)

# build/package/tonvira-menu_<version>_<arch>.deb, for the prefix /usr; any
# lintian error or warning fails.
package: deps-package
	cmake --preset package
	cmake --build --preset package
	@deb=$$(ls -t build/package/tonvira-menu_*.deb | head -n 1); \
	echo "lintian $$deb"; \
	report=$$(lintian --fail-on error,warning --display-info $$deb 2>&1); status=$$?; \
	echo "$$report" | grep -v 'running with root privileges' || true; \
	[ $$status -eq 0 ] && echo "Built $$deb"

# The package on a fresh minimal Debian, made with debootstrap in the build
# tree: installed with its dependencies, run, purged without a trace.
package-check: package
	@deb=$$(ls -t build/package/tonvira-menu_*.deb | head -n 1); \
	tests/package/clean_system_test.sh $$deb build/package/clean-system || \
		{ status=$$?; [ $$status -eq 77 ] || exit $$status; }

# The macOS app, cross-built on Linux: build/macos/tonvira-menu.app and
# build/macos/tonvira-menu.zip. Zig is fetched once into build/macos/toolchain.
macos: deps-macos
	macos/build.sh build/macos

# Reads the app back: its plists, architectures, load commands and signature.
macos-check: macos
	python3 macos/check.py build/macos

# Each target runs for FUZZ_SECONDS on a working corpus in the build tree,
# which starts from the seeds in fuzz/corpus and keeps what later runs find;
# the targets, one process each, run side by side. Any finding fails; its
# input is left beside the log in build/fuzz.
fuzz: deps
	cmake --preset fuzz $(FUZZ_CONFIGURE)
	cmake --build --preset fuzz
	@for target in $(FUZZ_TARGETS); do \
		corpus=build/fuzz/corpus/$$target; log=build/fuzz/$$target.log; \
		mkdir -p $$corpus && cp fuzz/corpus/$$target/* $$corpus/ || exit 1; \
		echo "Fuzzing $$target for $(FUZZ_SECONDS) s (log: $$log)"; \
		{ ./build/fuzz/$$target $$corpus -dict=fuzz/answers.dict -max_len=8192 -timeout=10 \
			-max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build/fuzz/$$target- >$$log 2>&1; \
			echo $$? >build/fuzz/$$target.status; } & \
	done; wait; \
	failed=0; for target in $(FUZZ_TARGETS); do \
		log=build/fuzz/$$target.log; \
		if [ "$$(cat build/fuzz/$$target.status)" -eq 0 ]; then \
			echo "$$target:"; \
			grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec))' $$log; \
		else \
			tail -n 60 $$log; echo "$$target found a fault"; failed=1; \
		fi; \
	done; exit $$failed

deps:
	@$(MAKE) --no-print-directory install-missing PACKAGES="$(TEST_PACKAGES)" \
		BREW="$(BREW_TEST_PACKAGES)"
deps-run:
	@$(MAKE) --no-print-directory install-missing PACKAGES="$(RUN_PACKAGES)" \
		BREW="$(BREW_RUN_PACKAGES)"
deps-package:
	@$(MAKE) --no-print-directory install-missing PACKAGES="$(PACKAGE_PACKAGES)"
deps-macos:
	@$(MAKE) --no-print-directory install-missing PACKAGES="$(MACOS_PACKAGES)"

.PHONY: install-missing
install-missing:
ifeq ($(shell uname -s),Darwin)
	@brew list $(BREW) >/dev/null 2>&1 || brew install $(BREW)
else
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi; \
		echo "Installing:" $$missing; \
		$$sudo apt-get update && \
		$$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
endif
