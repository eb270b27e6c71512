# Cross-compiles qvxfer and its tests for 32-bit ARM, armhf (portable kernel) with Debian's
# g++-arm-linux-gnueabihf, and runs them under qemu-user: make test-cross ARCH=...
# (see the Makefile), or
#   cmake -S . -B build-cross -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
#     -DQVXFER_GTEST_SOURCE=/usr/src/googletest
set(qvxfer_cross_triplet arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
