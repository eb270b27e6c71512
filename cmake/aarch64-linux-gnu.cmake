# Cross-compiles qvxfer and its tests for aarch64 (NEON kernel) with Debian's
# g++-aarch64-linux-gnu, and runs them under qemu-user: make test-cross ARCH=...
# (see the Makefile), or
#   cmake -S . -B build-cross -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DQVXFER_GTEST_SOURCE=/usr/src/googletest
set(qvxfer_cross_triplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
