# 64-bit ARM Linux (g++-aarch64-linux-gnu); tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TP5_TRIPLE aarch64-linux-gnu)
set(TP5_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-linux.cmake)
