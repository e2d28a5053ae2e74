# The ARM target roots: TinyXML for the armel and armhf builds, from Debian's
# packages, unpacked into the build folder by cmake/target-root.sh with an apt
# state of its own (lists, cache and an empty dpkg status beside the root).
# Nothing is installed and nothing of the machine's changes: no foreign dpkg
# architecture, no apt lists, no root needed. (libtinyxml-dev:armel cannot be
# installed beside this machine's packages at all: multi-arch needs the armel
# C library at the host's version, which armel does not carry.)
#
# The packages are pinned: the version and the sha256 of the .deb. A build
# from other bytes would not be the binary whose sum the README gives. Debian
# keeps only the current version of a release; when it no longer serves a
# pinned one, configuring stops and says so: set the version it serves and
# that .deb's sha256 here, and the shipped binary's sum changes with it.
set(SC_TINYXML_PACKAGE libtinyxml-dev)
set(SC_ARMEL_TINYXML_VERSION 2.6.2-6+deb12u1)
set(SC_ARMEL_TINYXML_SHA256 c509b3d8697a297792b652b74e753e86595f37b3528978ce1655db06667663f5)
set(SC_ARMHF_TINYXML_VERSION 2.6.2-6+deb12u1)
set(SC_ARMHF_TINYXML_SHA256 6f31a1735b34eee889c8cb296f91a09db9507299d6643b49e4df40a037adce36)

# The machine's apt sources serve the packages unless SC_TARGET_ROOT_SOURCES
# names a sources list of its own (e.g. one of Debian's snapshot archive,
# which keeps every version).
set(SC_TARGET_ROOT_SOURCES "" CACHE FILEPATH
    "A sources list to fetch the ARM target root from instead of the machine's apt sources")

# sc_target_root(<arch> <dir>): <dir> holds the pinned TinyXML of <arch>
# (armel or armhf; CMAKE_LIBRARY_ARCHITECTURE names its library folder),
# fetched unless it held exactly that already. Sets
# SC_TARGET_ROOT_PIN in the caller: "<package>:<arch> <version> sha256 <sum>",
# the line <dir>/.sc-target-root holds. Stops configuring when it cannot.
function(sc_target_root arch root)
  string(TOUPPER "${arch}" ARCH)
  set(version "${SC_${ARCH}_TINYXML_VERSION}")
  set(sum "${SC_${ARCH}_TINYXML_SHA256}")
  set(want "${SC_TINYXML_PACKAGE}:${arch}=${version}")
  set(sources)
  if(SC_TARGET_ROOT_SOURCES)
    set(sources --sources "${SC_TARGET_ROOT_SOURCES}")
  endif()
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/target-root.sh" --arch ${arch} --root "${root}" ${sources}
            --sha256 "${SC_TINYXML_PACKAGE}=${sum}" "${SC_TINYXML_PACKAGE}=${version}"
    RESULT_VARIABLE rc ERROR_VARIABLE said)
  string(STRIP "${said}" said)
  set(pin "cmake/target-root.cmake (SC_${ARCH}_TINYXML_VERSION, SC_${ARCH}_TINYXML_SHA256)")
  if(rc EQUAL 2)
    message(FATAL_ERROR "${said}\n"
      "The pinned TinyXML ${want} may well still be served; this is the network "
      "(or apt's proxy), not the pin. Configure again once the registry can be reached.")
  elseif(rc EQUAL 3)
    message(FATAL_ERROR "${said}\n"
      "The pin is in ${pin}: set a version the registry serves "
      "and the sha256 of its .deb. The shipped binary's sum changes with it "
      "(the README gives the sums).")
  elseif(rc EQUAL 4)
    message(FATAL_ERROR "${said}\n"
      "The pin in ${pin} names other bytes: find out why before changing it.")
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "${said}\nThe target root for ${arch} could not be made (cmake/target-root.sh, exit ${rc}).")
  endif()
  file(STRINGS "${root}/.sc-target-root" have)
  set(expected "${SC_TINYXML_PACKAGE}:${arch} ${version} sha256 ${sum}")
  if(NOT have STREQUAL expected OR NOT EXISTS "${root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libtinyxml.a")
    message(FATAL_ERROR "target root (${arch}): ${root} does not hold ${expected} (it says: ${have})")
  endif()
  if(said)
    message(STATUS "${said}")
  endif()
  # dpkg-deb -x gives the unpacked files the package's times, older than the
  # objects built against the last pin, so a new pin rebuilt nothing. Each
  # pin's files get the time they were unpacked, once (<root>.unpacked names
  # the pin they got it for).
  set(unpacked "${root}.unpacked")
  set(touched)
  if(EXISTS "${unpacked}")
    file(READ "${unpacked}" touched)
  endif()
  if(NOT touched STREQUAL expected)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
    foreach(f IN LISTS files)
      if(NOT IS_SYMLINK "${f}")
        file(TOUCH_NOCREATE "${f}")
      endif()
    endforeach()
    file(WRITE "${unpacked}" "${expected}")
  endif()
  set(SC_TARGET_ROOT_PIN "${expected}" PARENT_SCOPE)
endfunction()

# sc_search_target_root(<arch>), in a tool chain file after
# CMAKE_LIBRARY_ARCHITECTURE: libraries, headers and packages are looked up
# in the target root (${CMAKE_BINARY_DIR}/<arch>-root, fetched here) and the
# tool chain's /usr/<triplet> only, pkg-config in the target root only. Sets
# SC_TARGET_ROOT, SC_TARGET_ROOT_ARCH and SC_TARGET_ROOT_PIN for the project.
# A try_compile sees the tool chain alone (its CMAKE_BINARY_DIR is a scratch
# folder).
macro(sc_search_target_root arch)
  get_property(_sc_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(NOT _sc_in_try_compile)
    set(SC_TARGET_ROOT_ARCH ${arch})
    set(SC_TARGET_ROOT "${CMAKE_BINARY_DIR}/${arch}-root")
    sc_target_root(${arch} "${SC_TARGET_ROOT}")
    set(CMAKE_FIND_ROOT_PATH "${SC_TARGET_ROOT}" /usr/${CMAKE_LIBRARY_ARCHITECTURE})
    # pkg-config reads the target root's .pc files and prefixes their paths
    # with it.
    set(ENV{PKG_CONFIG_LIBDIR} "${SC_TARGET_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${SC_TARGET_ROOT}")
  else()
    set(CMAKE_FIND_ROOT_PATH /usr/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endmacro()

# sc_emulator_runtime(<arch>), in a tool chain file after
# sc_search_target_root and -static: ARM programs run under qemu-arm (this
# machine has no binfmt_misc). Where the build has unit tests (BUILD_TESTING
# and SC_UNIT_TESTS, on unless a preset turns them off), they get a C library
# of the target's: Debian's libc6:<arch>, fetched once into
# ${CMAKE_BINARY_DIR}/<arch>-runtime (unpinned: nothing of it goes into what
# ships). The tests load iconv's converters for other character sets (gconv
# modules) from there at run time; without them every conversion from or to
# a charset but UTF-8 and WCHAR_T fails. The converters run on the shared
# libc.so.6 beside them, and glibc supports converters of its own build only:
# so the unit tests are linked dynamically and run on that package's ld.so
# and libc.so.6 too (SC_TEST_EXE_LINKER_FLAGS: its ld.so as their
# interpreter, its library folder as their run path; the tool chain's C
# library is only linked against), while the tool binaries stay static. A
# static test program would carry the tool chain's own build of the C
# library beside the converters' one. Sets SC_TEST_C_LIBRARY_ROOT to the
# fetched root, empty where nothing was fetched.
#
# The emulator gives the tests GCONV_PATH (-E), not a library prefix (-L): a
# prefix would also stand for "/" and for every other path that exists in
# it, and the tests that open the root directory would meet the prefix
# instead.
macro(sc_emulator_runtime arch)
  get_property(_sc_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
  set(SC_TEST_C_LIBRARY_ROOT "")
  set(SC_TEST_EXE_LINKER_FLAGS "")
  set(_sc_unit_tests ON)
  foreach(_sc_switch BUILD_TESTING SC_BUILD_TESTS SC_UNIT_TESTS)
    if(DEFINED ${_sc_switch} AND NOT ${_sc_switch})
      set(_sc_unit_tests OFF)
    endif()
  endforeach()
  if(NOT _sc_in_try_compile AND _sc_unit_tests)
    set(_sc_runtime "${CMAKE_BINARY_DIR}/${arch}-runtime")
    if(NOT EXISTS "${_sc_runtime}/.sc-target-root")
      execute_process(
        COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/target-root.sh" --arch ${arch} --root "${_sc_runtime}" libc6
        RESULT_VARIABLE _sc_rc ERROR_VARIABLE _sc_said)
      string(STRIP "${_sc_said}" _sc_said)
      if(NOT _sc_rc EQUAL 0)
        message(FATAL_ERROR "${_sc_said}\nThe unit tests' C library for ${arch} (libc6:${arch}, which they "
                            "run on under qemu-arm with its iconv converters) could not be fetched "
                            "(cmake/target-root.sh, exit ${_sc_rc}).")
      endif()
      message(STATUS "${_sc_said}")
    endif()
    set(_sc_lib "${_sc_runtime}/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
    set(_sc_gconv "${_sc_runtime}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/gconv")
    file(GLOB _sc_ld "${_sc_lib}/ld-linux*.so.3")
    list(LENGTH _sc_ld _sc_n)
    if(NOT _sc_n EQUAL 1 OR NOT EXISTS "${_sc_lib}/libc.so.6" OR NOT IS_DIRECTORY "${_sc_gconv}")
      message(FATAL_ERROR "target root (${arch}): ${_sc_runtime} lacks the dynamic linker (found: '${_sc_ld}'), "
                          "libc.so.6 or gconv/ under lib/${CMAKE_LIBRARY_ARCHITECTURE}; remove the folder "
                          "and configure again to fetch libc6:${arch} anew.")
    endif()
    set(SC_TEST_C_LIBRARY_ROOT "${_sc_runtime}")
    # The C++ run-time and libgcc linked in: the fetched root holds the C
    # library alone, and the tool chain's folder also holds its own build of
    # it.
    set(SC_TEST_EXE_LINKER_FLAGS "-static-libstdc++ -static-libgcc -Wl,--dynamic-linker=${_sc_ld} -Wl,-rpath,${_sc_lib}")
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -E "GCONV_PATH=${_sc_gconv}")
  endif()
endmacro()
