# sc_build_record(<target>): every build that relinks <target> writes
# <its file>.buildinfo beside it (cmake/build-record.sh): the binary's sha256
# and size, the tool chain's Debian packages, the target root's packages and
# .deb sums, and the compile and link flags. The bytes of a release binary
# follow from its sources, its tool chain and its TinyXML together; the
# record names all three for the sum it gives.
#
# A step after the link (call this where the target is made), so that the
# record is rewritten whenever the binary is, however it is built (the
# default build or --target <target>).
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
  else()
    list(APPEND args --tinyxml "${TINYXML_LIBRARY}")
  endif()
  separate_arguments(compiler_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/build-record.sh"
            --binary "$<TARGET_FILE:${target}>" --out "$<TARGET_FILE:${target}>.buildinfo"
            --compiler "${CMAKE_CXX_COMPILER}" --flags "${flags}"
            --source-dir "${PROJECT_SOURCE_DIR}" --build-dir "${PROJECT_BINARY_DIR}"
            ${args} -- ${compiler_flags}
    COMMENT "Recording what went into ${target}"
    VERBATIM)
endfunction()
