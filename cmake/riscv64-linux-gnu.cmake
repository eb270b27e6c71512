# Cross-compiles qvxfer and its tests for riscv64 (portable kernel) with Debian's
# g++-riscv64-linux-gnu, and runs them under qemu-user: make test-cross ARCH=...
# (see the Makefile), or
#   cmake -S . -B build-cross -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake \
#     -DQVXFER_GTEST_SOURCE=/usr/src/googletest
set(qvxfer_cross_triplet riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
