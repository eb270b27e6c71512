# Convenience wrapper around CMake and Ninja. See README.md.
BUILD ?= build
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build demo test install package clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

demo: build
	$(BUILD)/qvxfer examples/sample.fil $(BUILD)/sample.out

test: build
	ctest --test-dir $(BUILD) --output-on-failure

# Honours DESTDIR, for staged installs: make install DESTDIR=/tmp/stage
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
