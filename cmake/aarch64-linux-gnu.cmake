# Cross-compiles qvxfer and its tests for aarch64 Linux with Debian's
# g++-aarch64-linux-gnu, and runs them under qemu-user (qemu-user-static):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DQVXFER_GTEST_SOURCE=/usr/src/googletest
set(qvxfer_cross_arch aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
