# Cross-compiles qvxfer and its tests for 32-bit x86, i386 (portable kernel) with Debian's
# g++-i686-linux-gnu, and runs them under qemu-user: make test-cross ARCH=...
# (see the Makefile), or
#   cmake -S . -B build-cross -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
#     -DQVXFER_GTEST_SOURCE=/usr/src/googletest
set(qvxfer_cross_triplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
