# 32-bit ARM Linux, hard float (g++-arm-linux-gnueabihf); tests run under
# qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TP5_TRIPLE arm-linux-gnueabihf)
set(TP5_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-linux.cmake)
