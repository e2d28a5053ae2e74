# The armel target root: TinyXML for ARMv5TE soft-float, from Debian's
# package, unpacked into the build folder. Debian cannot install
# libtinyxml-dev:armel beside this machine's packages (multi-arch needs the
# armel C library at the host's version, which armel does not carry), so the
# package is fetched with apt-get download and unpacked with dpkg-deb -x;
# nothing is installed.
#
# The package is pinned: the version and the sha256 of its .deb. A build from
# other bytes would not be the binary whose sum the README gives. When the
# archive no longer serves this version (Debian keeps only the current one of
# a release), or serves other bytes under its name, configuring stops and
# says so; pick the version `apt-cache policy libtinyxml-dev:armel` offers,
# record it and its sha256 here, and the shipped binary's sum changes.
#
# sc_armel_target_root(<dir>) unpacks into <dir> unless <dir> already holds
# exactly the pinned package.
set(SC_ARMEL_TINYXML_PACKAGE libtinyxml-dev)
set(SC_ARMEL_TINYXML_VERSION 2.6.2-6+deb12u1)
set(SC_ARMEL_TINYXML_SHA256 c509b3d8697a297792b652b74e753e86595f37b3528978ce1655db06667663f5)

function(sc_armel_target_root root)
  set(pin "${SC_ARMEL_TINYXML_PACKAGE}:armel=${SC_ARMEL_TINYXML_VERSION} sha256 ${SC_ARMEL_TINYXML_SHA256}")
  set(stamp "${root}/.sc-target-root")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" have)
    if(have STREQUAL pin)
      return()
    endif()
  endif()

  set(debs "${root}.debs")
  file(REMOVE_RECURSE "${root}" "${debs}")
  file(MAKE_DIRECTORY "${debs}")
  set(want "${SC_ARMEL_TINYXML_PACKAGE}:armel=${SC_ARMEL_TINYXML_VERSION}")

  # apt knows armel packages only once the architecture is added and the
  # lists fetched; a clean CI machine (root) gets both here. Adding the
  # architecture installs nothing.
  execute_process(COMMAND dpkg --print-foreign-architectures
                  OUTPUT_VARIABLE foreign RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "armel target root: dpkg is needed to fetch ${want}")
  endif()
  string(REGEX MATCH "(^|\n)armel(\n|$)" has_armel "${foreign}")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT has_armel)
    if(NOT uid STREQUAL "0")
      message(FATAL_ERROR "armel target root: apt does not know the armel architecture; run as root:\n"
                          "  dpkg --add-architecture armel && apt-get update")
    endif()
    message(STATUS "armel target root: dpkg --add-architecture armel, apt-get update")
    execute_process(COMMAND dpkg --add-architecture armel RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "armel target root: dpkg --add-architecture armel failed")
    endif()
    execute_process(COMMAND apt-get update -q OUTPUT_QUIET)
  endif()

  execute_process(COMMAND apt-get download -q "${want}"
                  WORKING_DIRECTORY "${debs}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 AND uid STREQUAL "0")
    # Lists that predate the architecture or the pinned version: fetch them
    # once more and try again.
    execute_process(COMMAND apt-get update -q OUTPUT_QUIET)
    execute_process(COMMAND apt-get download -q "${want}"
                    WORKING_DIRECTORY "${debs}" RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  endif()
  file(GLOB deb "${debs}/*.deb")
  list(LENGTH deb count)
  if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
    string(STRIP "${out}" out)
    message(FATAL_ERROR
      "armel target root: the pinned TinyXML package ${want} can no longer be fetched.\n"
      "apt-get download said: ${out}\n"
      "The pin is in cmake/armel-target-root.cmake: set the version that "
      "`apt-cache policy ${SC_ARMEL_TINYXML_PACKAGE}:armel` offers and its sha256 "
      "(the shipped binary's sum changes with it).")
  endif()
  file(SHA256 "${deb}" got)
  if(NOT got STREQUAL SC_ARMEL_TINYXML_SHA256)
    message(FATAL_ERROR
      "armel target root: ${deb} has sha256 ${got}, the pin in cmake/armel-target-root.cmake "
      "says ${SC_ARMEL_TINYXML_SHA256}: the archive serves other bytes under version "
      "${SC_ARMEL_TINYXML_VERSION}. Not building from them.")
  endif()
  execute_process(COMMAND dpkg-deb -x "${deb}" "${root}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${root}/usr/lib/arm-linux-gnueabi/libtinyxml.a")
    message(FATAL_ERROR "armel target root: cannot unpack ${deb} into ${root}")
  endif()
  file(WRITE "${stamp}" "${pin}")
  file(REMOVE_RECURSE "${debs}")
  message(STATUS "armel target root: ${want} (sha256 ${got}) in ${root}")
endfunction()
