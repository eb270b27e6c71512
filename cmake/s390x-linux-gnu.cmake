# Cross-compiles qvxfer and its tests for s390x Linux with Debian's
# g++-s390x-linux-gnu, and runs them under qemu-user (qemu-user-static):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake \
#     -DQVXFER_GTEST_SOURCE=/usr/src/googletest
set(qvxfer_cross_arch s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
