# OmbiQuen: `make run` and `make test` do all set-up on a fresh Debian 12 machine.
#   make test               install what is missing, build, run every test with ctest
#   make run                install what is missing, build, start OmbiQuen
#   make test SANITIZE=1    the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   make format             apply .clang-format to every C++ source
#   make build | deps | clean

SANITIZE ?= 0
JOBS     ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build/sanitize
CMAKE_FLAGS += -DOMBI_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD_DIR ?= build/default
endif

.PHONY: all deps configure build test run clean format

all: build

deps:
	@tools/install-deps.sh tools/debian-packages.txt

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	tools/run.sh $(BUILD_DIR)

clean:
	rm -rf build

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
