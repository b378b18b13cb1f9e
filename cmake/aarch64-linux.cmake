# 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu):
#   cmake -S . -B build/aarch64 --toolchain cmake/aarch64-linux.cmake
# scripts/ci-aarch64.sh builds the core, the module and the in-process tests
# with it and runs the tests under qemu-aarch64-static: a processor without
# x86 vector units, with the scalar kernel alone.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELMORA_LINUX_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
