# sc_build_record(<target>): every build that relinks <target> writes
# <its file>.buildinfo beside it (cmake/build-record.sh): the binary's sha256
# and size, the tool chain's Debian packages, the target root's packages and
# .deb sums, and the compile and link flags. The bytes of a release binary
# follow from its sources, its tool chain and its TinyXML together; the
# record names all three for the sum it gives.
#
# The record is made by a target of its own that depends on the binary's
# file (a POST_BUILD step has to be declared where the target is), and is in
# the default build.
function(sc_build_record target)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_directory_property(dir_definitions DIRECTORY "${source_dir}" COMPILE_DEFINITIONS)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(flags "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.buildflags")
  set(tp "$<TARGET_PROPERTY:${target},")
  file(GENERATE OUTPUT "${flags}" CONTENT
"Build-Type: ${CMAKE_BUILD_TYPE}
Compile-Flags: ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} $<JOIN:${tp}COMPILE_OPTIONS>, >
Compile-Definitions: $<JOIN:$<REMOVE_DUPLICATES:${dir_definitions};${tp}COMPILE_DEFINITIONS>>, >
Link-Flags: ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${config}} $<JOIN:${tp}LINK_OPTIONS>, >
")
  set(args)
  if(SC_TARGET_ROOT)
    list(APPEND args --target-root "${SC_TARGET_ROOT}" --arch ${SC_TARGET_ROOT_ARCH})
    set(root_stamp "${SC_TARGET_ROOT}/.sc-target-root")
  else()
    list(APPEND args --tinyxml "${TINYXML_LIBRARY}")
    set(root_stamp)
  endif()
  separate_arguments(compiler_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  # OUTPUT takes no target-dependent expression: the binary's own folder and
  # name (no RUNTIME_OUTPUT_DIRECTORY, no suffix on Linux).
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(record "${binary_dir}/${target}${CMAKE_EXECUTABLE_SUFFIX}.buildinfo")
  add_custom_command(
    OUTPUT "${record}"
    COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/build-record.sh"
            --binary "$<TARGET_FILE:${target}>" --out "${record}"
            --compiler "${CMAKE_CXX_COMPILER}" --flags "${flags}"
            --source-dir "${PROJECT_SOURCE_DIR}" --build-dir "${PROJECT_BINARY_DIR}"
            ${args} -- ${compiler_flags}
    DEPENDS ${target} "${flags}" "${PROJECT_SOURCE_DIR}/cmake/build-record.sh" ${root_stamp}
    COMMENT "Recording what went into ${target}"
    VERBATIM)
  add_custom_target(${target}_buildinfo ALL DEPENDS "${record}")
endfunction()
