# The body of the Debian cross toolchains (aarch64-linux-gnu.cmake,
# s390x-linux-gnu.cmake): each sets qvxfer_cross_arch and includes this. It
# builds with Debian's g++-<arch>-linux-gnu, links everything statically so
# that qemu needs no system libraries of the target, and runs the tests
# under qemu-user (qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${qvxfer_cross_arch})

set(CMAKE_C_COMPILER ${qvxfer_cross_arch}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${qvxfer_cross_arch}-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${qvxfer_cross_arch}-static)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${qvxfer_cross_arch}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
