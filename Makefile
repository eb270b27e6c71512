# Convenience wrapper around CMake and Ninja. See README.md.
BUILD ?= build
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

WINDOWS_BUILD ?= build-windows

.PHONY: all build demo test install package windows test-windows clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

demo: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target qvxfer
	$(BUILD)/qvxfer examples/sample.fil $(BUILD)/sample.out

test: build
	ctest --test-dir $(BUILD) --output-on-failure

# Honours DESTDIR, for staged installs: make install DESTDIR=/tmp/stage
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

# 64-bit Windows, cross-built with MinGW-w64: $(WINDOWS_BUILD)/qvxfer.exe
$(WINDOWS_BUILD)/build.ninja:
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVXFER_TESTS=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

windows: $(WINDOWS_BUILD)/build.ninja
	cmake --build $(WINDOWS_BUILD)

# The end-to-end suite and a byte-for-byte comparison, run under Wine
test-windows: build windows
	bash tests/windows_test.sh $(BUILD) $(WINDOWS_BUILD)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
