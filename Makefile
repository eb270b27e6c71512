# Convenience wrapper around CMake (with Ninja when it is installed). See
# README.md.
BUILD ?= build
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# Ninja if it is installed, else CMake's default generator; NINJA= forces
# the default.
NINJA ?= $(shell command -v ninja 2>/dev/null)
GENERATOR := $(if $(NINJA),-G Ninja)

WINDOWS_BUILD ?= build-windows
WEB_BUILD ?= $(BUILD)/web
# Debian's emcc finds its own JavaScript modules there when node is not
# Debian's.
EMSCRIPTEN_ENV := NODE_PATH=/usr/share/nodejs

.PHONY: all build demo test install uninstall package dist windows test-windows web test-web test-cross test-aarch64 test-s390x clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target qvxfer
	$(BUILD)/qvxfer examples/sample.fil $(BUILD)/sample.out

# Runs CTest in the build folder $(1), printing its summary and the output
# of every failure, not a line for every test that passed (the full log is
# in $(1)/Testing/Temporary/LastTest.log).
run_ctest = @{ ctest --test-dir $(1) --output-on-failure; echo $$? > $(1)/ctest.status; } | \
	  grep -Ev '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +\#[0-9]+: .* Passed +[0-9.]+ sec$$'; \
	  exit $$(cat $(1)/ctest.status)

# Stops at once, saying what to install, when GoogleTest or a program the
# suite runs is missing.
test: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target test_prerequisites
	cmake --build $(BUILD)
	$(call run_ctest,$(BUILD))

# Honours DESTDIR, for staged installs: make install DESTDIR=/tmp/stage
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last 'make install' from $(BUILD) put in place, as
# CMake listed it in install_manifest.txt.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing was installed from $(BUILD)"; exit 1; }
	xargs -d '\n' rm -fv -- < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

package: build
	cd $(BUILD) && umask 022 && cpack -G DEB

# 64-bit Windows, cross-built with MinGW-w64: $(WINDOWS_BUILD)/qvxfer.exe
$(WINDOWS_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WINDOWS_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(CMAKE_FLAGS)

windows: $(WINDOWS_BUILD)/CMakeCache.txt
	cmake --build $(WINDOWS_BUILD) --target qvxfer path_entry windows_file_id_test windows_path_value

# The end-to-end suite and a byte-for-byte comparison, run under Wine, then
# the installer's PATH (built with nsis, and skipped without it)
test-windows: build windows
	bash tests/windows_test.sh $(BUILD) $(WINDOWS_BUILD)
	bash tests/windows_installer_test.sh $(WINDOWS_BUILD)

# Every release artefact, from the committed tree, into dist/ (see
# packaging/make_dist.sh).
dist:
	bash packaging/make_dist.sh

# The web page, $(WEB_BUILD)/qvxfer.html: the converter compiled to
# WebAssembly with Debian's emscripten, in one self-contained file.
web:
	@command -v emcmake >/dev/null || { echo "emscripten is missing: apt-get install emscripten"; exit 1; }
	@command -v node >/dev/null || { echo "node is missing: apt-get install nodejs"; exit 1; }
	$(EMSCRIPTEN_ENV) emcmake cmake -S . -B $(WEB_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	$(EMSCRIPTEN_ENV) cmake --build $(WEB_BUILD)

# The workers' reading, the ZIP writer and the shown names in Node, then
# the page driven in headless Chromium and Firefox with puppeteer-core from
# npm, its downloads compared with the tool's output, axe-core checking it.
# Needs chromium, firefox-esr, unzip, python3 and npm.
test-web: build web
	@for program in chromium firefox-esr unzip python3; do \
	  command -v $$program >/dev/null || { echo "$$program is missing: apt-get install $$program"; exit 1; }; \
	done
	cd web/tests && npm ci --no-audit --no-fund --loglevel=error
	cd web/tests && node --test worker.test.mjs zip.test.mjs shown_name.test.mjs
	for engine in chromium firefox; do \
	  (cd web/tests && QVXFER_BROWSER=$$engine QVXFER_PAGE=$(abspath $(WEB_BUILD))/qvxfer.html \
	    QVXFER_TOOL=$(abspath $(BUILD))/qvxfer node --test page.test.mjs) || exit 1; \
	done

# The suite cross-built for a Debian architecture, with GoogleTest from its
# Debian sources, run under qemu-user: make test-cross ARCH=armhf. Needs
# g++-<triplet> (below) and qemu-user-static.
ARCH ?= arm64
triplet_arm64 := aarch64-linux-gnu
triplet_s390x := s390x-linux-gnu
triplet_armhf := arm-linux-gnueabihf
triplet_i386 := i686-linux-gnu
triplet_riscv64 := riscv64-linux-gnu
triplet_ppc64el := powerpc64le-linux-gnu
test-cross:
	$(if $(triplet_$(ARCH)),,$(error ARCH must be one of arm64 s390x armhf i386 riscv64 ppc64el, not '$(ARCH)'))
	cmake -S . -B build-$(ARCH) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/$(triplet_$(ARCH)).cmake -DQVXFER_GTEST_SOURCE=/usr/src/googletest $(CMAKE_FLAGS)
	cmake --build build-$(ARCH)
	$(call run_ctest,build-$(ARCH))

# The names these legs had before test-cross.
test-aarch64:
	$(MAKE) test-cross ARCH=arm64
test-s390x:
	$(MAKE) test-cross ARCH=s390x

# Every build folder that make, CI (.ci/run) and the benchmark make (all
# named build*, as .gitignore has them), and dist/.
clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(wildcard build*/) dist
