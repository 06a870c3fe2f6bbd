# Builds for the board: Debian's armel port (ARMv5TE, soft float, 32-bit,
# little-endian) with Debian's cross compiler. The C library comes with the
# compiler (/usr/arm-linux-gnueabi); the other libraries the code links are
# unpacked from Debian's armel packages into a directory of their own
# (scripts/cross.sh lays it out), so nothing on the build machine changes.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

if(DEFINED ENV{REGISTER_ARMEL_SYSROOT})
  set(REGISTER_ARMEL_SYSROOT "$ENV{REGISTER_ARMEL_SYSROOT}")
else()
  get_filename_component(REGISTER_ARMEL_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-armel/sysroot" ABSOLUTE)
endif()
set(_libs "${REGISTER_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi")
set(_libs2 "${REGISTER_ARMEL_SYSROOT}/lib/arm-linux-gnueabi")

set(CMAKE_FIND_ROOT_PATH "${REGISTER_ARMEL_SYSROOT}" /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The multiarch header directory (openssl's configuration.h) and the
# libraries' own dependencies (boost_regex needs ICU) are found here.
# -Wno-psabi: gcc notes that a 2017 compiler passed some arguments
# differently; everything here is built by one compiler.
set(_flags "-Wno-psabi -isystem ${REGISTER_ARMEL_SYSROOT}/usr/include/arm-linux-gnueabi -isystem ${REGISTER_ARMEL_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "${_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_flags}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-L${_libs} -Wl,-rpath-link,${_libs}:${_libs2}")
endforeach()

# Tests and test discovery run under user-mode emulation.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=${_libs}:${_libs2}
  -E GCONV_PATH=${REGISTER_ARMEL_SYSROOT}/gconv)
