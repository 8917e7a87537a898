# OmbiQuen: `make run` and `make test` do all set-up on a fresh Debian 12 machine.
#   make test               install what is missing, build, run every test with ctest
#   make run                install what is missing, build the program and its helpers, start it
#   Packages: `make run`, `make build-program` and `make install` install the missing Debian
#   packages of tools/debian-packages.txt (what building needs); `make test`, `make build` and
#   `make screenshots` those of tools/debian-packages-test.txt too (what the tests add), through
#   apt-get (with sudo when not root). DEPS=0 installs nothing (a package build, a machine set
#   up by hand): what is missing then fails the build's configuration with its name.
#   make test SANITIZE=1    the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   make test SANITIZE=thread  the device manager's, facade's and HID layer's tests, the
#                           reusable thread's and the device provider's, under ThreadSanitizer
#   make test WERROR=1      compiler warnings fail the build (the default when CI=true)
#   make test TEST_FOLDERS="devio sim"
#                           build only the tests and fuzz replays of these folders and what
#                           they link, and run only them; empty (the default) means all
#   make test SKIP_TEST_FOLDERS="devio sim"
#                           everything but the tests and fuzz replays of these folders
#   make format             apply .clang-format to every C++ source
#   make screenshots        every screen and overlay of the window, walked over the simulator
#                           under Xvfb, as PNG files in build/screenshots/<language>/
#                           (SCREENSHOT_LANGUAGE, en by default; "all" for every language)
#   make install PREFIX=/usr DESTDIR=/path/to/stage
#                           build the program in build/install and install it (cmake --install
#                           --strip): the program and its helpers, the deployment file, the menu
#                           entry, the manual page, the icon and the udev rule; PREFIX /usr/local
#                           by default, DESTDIR empty (the system); STRIP=0 keeps debug information
#   make build | build-program | deps | test-deps | clean
#                           build-program: only the program and its helpers (what `make run` builds)
#                           deps: the packages building needs; test-deps: those the tests add
#
# Where ccache is installed the build compiles through it. The cache stays in ccache's own
# folder, outside the checkout, and paths below the checkout are hashed relative to it, so
# another clone of the tree on the same machine reuses what this one compiled.

SANITIZE ?= 0
DEPS     ?= 1
JOBS     ?= $(shell nproc)
WERROR   ?= $(if $(filter true,$(CI)),1,0)

ifeq ($(SANITIZE),1)
BUILD_DIR ?= build/sanitize
# The sanitizer build runs the tests; the benchmarks are for the optimised build. It is
# compiled with clang where it is installed (it is in the package list): with the sanitizers
# on, clang compiles this tree in well under half of gcc's time, and its sanitizers are the
# same as libFuzzer's. The compiler is chosen when the build folder is first configured.
CMAKE_FLAGS += -DOMBI_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DOMBI_BUILD_BENCHMARKS=OFF
PREFER_CLANG := 1
else ifeq ($(SANITIZE),thread)
BUILD_DIR ?= build/tsan
# ThreadSanitizer for the device library, whose manager and facade are entered from any thread
# and whose HID devices, combiner and Brennic layers read and write on threads of their own;
# with it the platform's reusable thread, on which those threads run, and the gesture feature
# 0x6501, whose report parser reads the tables that request threads fill; the firmware
# properties (0x1F1F), whose change reports walk the list a load rebuilds, and the hosts
# information (0x1815), whose name cache concurrent calls share; and the device
# provider, whose device objects run on threads of their own and which tells the sanitizer of
# the Qt locks and queued calls it relies on (provider/devices/src/qt_locks.h). Qt is not
# instrumented, so the rest of the tree is left to the address build.
CMAKE_FLAGS += -DOMBI_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DOMBI_BUILD_BENCHMARKS=OFF
BUILD_TARGETS := --target devio_tests platform_tests provider_devices_tests
CTEST_ARGS := -R '^(devio_(manager|facade|hid|filter|brennic)_|devio_features_(gestures_6501|firmware_properties_rig|hosts_rig)$$|platform_reusable_thread$$|provider_devices_)'
export TSAN_OPTIONS := halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp
else
BUILD_DIR ?= build/default
endif
CMAKE_FLAGS += -DOMBI_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)
TEST_FOLDERS ?=
SKIP_TEST_FOLDERS ?=
empty :=
space := $(empty) $(empty)

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all deps test-deps configure build build-program test run clean format screenshots install

all: build

# $(call install_deps,<list>): installs the missing packages of the list, unless DEPS=0.
install_deps = $(if $(filter 0,$(DEPS)),echo "DEPS=0: the packages of $(1) are not installed",tools/install-deps.sh $(1))

deps:
	@$(call install_deps,tools/debian-packages.txt)

test-deps: deps
	@$(call install_deps,tools/debian-packages-test.txt)

# ccache (and clang for the sanitized build) is looked for when the build is configured, after
# deps may have installed it.
$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) \
	  $$(command -v ccache >/dev/null 2>&1 && \
	     echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) \
	  $(if $(PREFER_CLANG),$$(command -v clang++ >/dev/null 2>&1 && \
	     echo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++))

configure: deps $(BUILD_DIR)/build.ninja

# The folder choice is applied on every build, so that a tree configured for some folders
# builds every test again when asked without them. The test packages come first, so that the
# sanitized build's configuration finds clang; a build of the tests needs their libraries
# (OMBI_TESTS_REQUIRED), where `make run` builds without them.
build: test-deps configure
	@cmake -S . -B $(BUILD_DIR) -DOMBI_TESTS_REQUIRED=ON \
	  -DOMBI_TEST_FOLDERS="$(subst $(space),;,$(strip $(TEST_FOLDERS)))" \
	  -DOMBI_SKIPPED_TEST_FOLDERS="$(subst $(space),;,$(strip $(SKIP_TEST_FOLDERS)))" >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) $(if $(strip $(TEST_FOLDERS)),--target ombi_wanted_tests,$(BUILD_TARGETS))

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# What `make run` starts: the program and the helpers it runs beside itself (the updater and the
# crash handler), not the tests and benchmarks, which `make test` builds.
PROGRAM_TARGETS := OmbiQuen OmbiQuenUpdater ombi_crashpad_handler

build-program: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(PROGRAM_TARGETS)

run: build-program
	tools/run.sh $(BUILD_DIR)

# The prefix is the build's (the program finds its installed deployment file relative to its own
# folder), so it is set when the build is configured. An installation is built in a folder of its
# own (INSTALL_BUILD_DIR), without tests and benchmarks, so that a prefix given here never changes
# build/default, from which `make run` and `make test` work. DESTDIR only stages the tree
# elsewhere. The programs are installed stripped of their symbols and debug information;
# STRIP=0 installs them as built (RelWithDebInfo: with debug information).
PREFIX  ?= /usr/local
DESTDIR ?=
STRIP   ?= 1
INSTALL_BUILD_DIR ?= build/install

install: deps
	cmake -S . -B $(INSTALL_BUILD_DIR) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DOMBI_BUILD_TESTS=OFF -DOMBI_BUILD_BENCHMARKS=OFF \
	  -DOMBI_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF) \
	  $$(command -v ccache >/dev/null 2>&1 && \
	     echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
	cmake --build $(INSTALL_BUILD_DIR) -j $(JOBS) --target $(PROGRAM_TARGETS)
	DESTDIR=$(DESTDIR) cmake --install $(INSTALL_BUILD_DIR) $(if $(filter 1,$(STRIP)),--strip)

clean:
	rm -rf build

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

SCREENSHOT_LANGUAGE ?= en
SCREENSHOT_ALL_LANGUAGES := da de el en es fi fr it ja ko nl no pl pt-BR pt-PT ru sv zh-CN zh-TW
SCREENSHOT_LANGUAGES := $(if $(filter all,$(SCREENSHOT_LANGUAGE)),$(SCREENSHOT_ALL_LANGUAGES),$(SCREENSHOT_LANGUAGE))

screenshots:
	$(MAKE) build TEST_FOLDERS=frontend
	set -e; for code in $(SCREENSHOT_LANGUAGES); do \
	  dir=$(CURDIR)/build/screenshots/$$code; rm -rf $$dir; \
	  OMBI_SCREENSHOTS_DIR=$$dir OMBI_SCREENSHOTS_LANGUAGE=$$code \
	    OMBI_TEST_SOURCE_DIR=$(CURDIR)/frontend \
	    tools/with-xvfb.sh $(BUILD_DIR)/frontend/frontend_tests --gtest_filter='WindowScreens.*'; \
	  ls $$dir; \
	done

# ---- fuzzing ----------------------------------------------------------------------------
#   make fuzz                          build every fuzz target with clang (libFuzzer, ASan,
#                                      UBSan) in build/fuzz and run each one
#   make fuzz FUZZ_SECONDS=600 FUZZ_JOBS=2 FUZZ_TARGETS="frame_reader settings_json"
# The replay of the seeds and regressions runs with the other tests (ctest -L fuzz).
FUZZ_BUILD_DIR ?= build/fuzz
FUZZ_SECONDS   ?= 60
FUZZ_JOBS      ?= 2
FUZZ_TARGETS   ?=

.PHONY: fuzz fuzz-deps fuzz-build

fuzz-deps: deps
	@$(call install_deps,tools/debian-packages-fuzz.txt)

$(FUZZ_BUILD_DIR)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DOMBI_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBI_BUILD_TESTS=OFF -DOMBI_BUILD_BENCHMARKS=OFF

fuzz-build: fuzz-deps $(FUZZ_BUILD_DIR)/build.ninja
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) \
	  tools/run-fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_TARGETS)
