# Shared by the Linux cross toolchain files: Debian's cross compiler for
# TP5_TRIPLE, its library root, and the qemu user emulator TP5_QEMU that runs
# the tests with that root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TP5_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TP5_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TP5_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TP5_QEMU} -L /usr/${TP5_TRIPLE})
