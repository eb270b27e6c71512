# Cross-compiles qvxfer and its tests for big-endian s390x (portable kernel) with Debian's
# g++-s390x-linux-gnu, and runs them under qemu-user: make test-cross ARCH=...
# (see the Makefile), or
#   cmake -S . -B build-cross -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake \
#     -DQVXFER_GTEST_SOURCE=/usr/src/googletest
set(qvxfer_cross_triplet s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
