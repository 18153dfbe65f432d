# aarch64-linux-gnu.cmake — cross build for 64-bit ARM Linux with Debian's
# cross compiler (package g++-aarch64-linux-gnu), run under qemu-user.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DXM_WITH_PORTAUDIO=OFF
#   cmake --build build-aarch64 -j4
#
# No PortAudio for the target is installed: build with XM_WITH_PORTAUDIO=OFF
# (the virtual device and offline rendering only; the toolchain sets that
# default). CTest and the build steps that run a built program (the track
# composer) go through qemu-aarch64 with the cross toolchain's own libraries
# as its root (-L), CMAKE_CROSSCOMPILING_EMULATOR below.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(XM_CROSS_TRIPLET aarch64-linux-gnu)
set(XM_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
