# Makes a target root the way configuring an ARM preset does
# (sc_target_root), with the pin and sources given:
#
#   cmake -DSOURCE_DIR=DIR -DARCH=armel|armhf -DTRIPLET=arm-linux-gnueabi[hf]
#         -DROOT=DIR -DVERSION=V -DSHA256=SUM [-DSOURCES=FILE] -P fetch_root.cmake
#
# Prints "pin: <the root's line>" and exits 0, or stops with the message a
# configure would show.
include(${SOURCE_DIR}/cmake/target-root.cmake)
string(TOUPPER "${ARCH}" _arch)
set(SC_${_arch}_TINYXML_VERSION "${VERSION}")
set(SC_${_arch}_TINYXML_SHA256 "${SHA256}")
set(SC_TARGET_ROOT_SOURCES "${SOURCES}")
set(CMAKE_LIBRARY_ARCHITECTURE ${TRIPLET})
sc_target_root(${ARCH} "${ROOT}")
message("pin: ${SC_TARGET_ROOT_PIN}")
