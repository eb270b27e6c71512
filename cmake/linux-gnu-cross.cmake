# The body of every Debian cross toolchain (cmake/<triplet>.cmake): each
# sets qvxfer_cross_triplet and includes this. It builds with Debian's
# g++-<triplet> (g++-arm-linux-gnueabihf, say), links everything statically
# (unless told otherwise, below) so that qemu needs no system libraries of
# the target, and runs the tests
# under qemu-user (qemu-user-static).
string(REGEX MATCH "^[^-]+" qvxfer_cross_processor "${qvxfer_cross_triplet}")
# qemu names some processors its own way.
set(qvxfer_qemu_names i686=i386 powerpc64le=ppc64le)
set(qvxfer_qemu_cpu ${qvxfer_cross_processor})
foreach(pair IN LISTS qvxfer_qemu_names)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 processor)
  if(processor STREQUAL qvxfer_cross_processor)
    list(GET pair 1 qvxfer_qemu_cpu)
  endif()
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${qvxfer_cross_processor})

set(CMAKE_C_COMPILER ${qvxfer_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${qvxfer_cross_triplet}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${qvxfer_qemu_cpu}-static)
# -DQVXFER_CROSS_DYNAMIC=ON links against the target's shared C library
# instead, as a native build does: make dist's arm64 Debian package.
if(NOT QVXFER_CROSS_DYNAMIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${qvxfer_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
