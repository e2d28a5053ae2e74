# sc_build_record(<target>): every build that relinks <target> writes
# <its file>.buildinfo beside it (cmake/build-record.sh): the binary's sha256
# and size, the tool chain's Debian packages, the target root's packages and
# .deb sums, and, for the target and each library compiled into it, the
# compile flags (-std= included), definitions and include folders, then the
# link flags and libraries. The bytes of a release binary follow from its
# sources, its tool chain and its TinyXML together; the record names all
# three for the sum it gives.
#
#   sc_build_record(sensor_check)   # in the folder that makes sensor_check
#
# A step after the link, so that the record is rewritten whenever the binary
# is, however it is built (the default build or --target <target>).
#
# The tool chain is a dependency of every object and of the link: a step
# that runs on each build writes <target>.toolchain (the compiler's, the
# assembler's and the linker's --version, and the sha256 of the compiler
# proper, the linker and the C and C++ libraries it links) and rewrites it
# only when that changes. Debian installs a package's files with the
# package's times, older than the objects, so an upgraded compiler, binutils
# or C library otherwise rebuilt nothing, and the next partial relink wrote a
# record naming the new tool chain over objects made by the old one.
#
# The global property SC_BUILD_RECORD_<target> names the record, for the
# checks of it (tests/release).
set(_sc_build_record_dir "${CMAKE_CURRENT_LIST_DIR}")

function(sc_build_record target)
  set(flags "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.buildflags")
  set(tool_chain "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.toolchain")
  set(script "${_sc_build_record_dir}/build-record.sh")
  set(args)
  if(SC_TARGET_ROOT)
    list(APPEND args --target-root "${SC_TARGET_ROOT}" --arch ${SC_TARGET_ROOT_ARCH})
  else()
    list(APPEND args --tinyxml "${TINYXML_LIBRARY}")
  endif()
  # What the compiler is asked for the files it uses: the flags that choose
  # among its libraries (-march, -mfloat-abi) and the sysroot.
  separate_arguments(compiler_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  if(CMAKE_SYSROOT)
    list(APPEND compiler_flags "--sysroot=${CMAKE_SYSROOT}")
  endif()
  add_custom_target(${target}_tool_chain
    COMMAND bash "${script}" --tool-chain "${tool_chain}" --compiler "${CMAKE_CXX_COMPILER}"
            -- ${compiler_flags}
    BYPRODUCTS "${tool_chain}"
    COMMENT "Checking the tool chain of ${target}"
    VERBATIM)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND bash "${script}"
            --binary "$<TARGET_FILE:${target}>" --out "$<TARGET_FILE:${target}>.buildinfo"
            --compiler "${CMAKE_CXX_COMPILER}" --flags "${flags}"
            --source-dir "${PROJECT_SOURCE_DIR}" --build-dir "${PROJECT_BINARY_DIR}"
            ${args} -- ${compiler_flags}
    COMMENT "Recording what went into ${target}"
    VERBATIM)
  set_property(GLOBAL PROPERTY SC_BUILD_RECORD_${target} "$<TARGET_FILE:${target}>.buildinfo")
  # The libraries are known once every folder is read. (A deferred call
  # reads its arguments' variables when it runs: they are spelled out here.)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
                 CALL _sc_build_record_closure [[${target}]] [[${flags}]] [[${tool_chain}]])")
endfunction()

# _sc_postorder(<roots> <prefix> <out>): items in the order a depth-first
# walk finishes them, started from each root in turn; the walk goes from item
# i to the items in the variable <prefix><i>, in their order.
function(_sc_postorder roots prefix out)
  set(result)
  set(seen)
  foreach(root IN LISTS roots)
    if(root IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${root})
    set(next_${root} 0)
    set(stack ${root})
    while(stack)
      list(GET stack -1 top)
      list(LENGTH ${prefix}${top} count)
      if(next_${top} LESS count)
        list(GET ${prefix}${top} ${next_${top}} d)
        math(EXPR next_${top} "${next_${top}} + 1")
        if(NOT d IN_LIST seen)
          list(APPEND seen ${d})
          set(next_${d} 0)
          list(APPEND stack ${d})
        endif()
      else()
        list(APPEND result ${top})
        list(POP_BACK stack)
      endif()
    endwhile()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# _sc_link_order(<n> <out>): the order in which CMake puts link items
# 0..n-1 (item_<i>: the items item i names, in order; item 0 is the target)
# on the link line, as its link dependency computation does for a graph
# without cycles. A library comes before those it names; where that leaves a
# choice, CMake's choice: a depth-first numbering (postorder from item 0
# on), a topological rank from a second depth-first walk that runs from the
# highest number down, each item's names taken last first, and then the link
# line: the target, and again and again the pending item of lowest rank,
# whose names become pending in turn. The plain breadth-first order differs
# as soon as two libraries share what they use (the framework's areas do).
function(_sc_link_order n out)
  math(EXPR last "${n} - 1")
  # 1. The postorder number of every item, depth first from 0, 1, ...
  set(roots)
  foreach(i RANGE ${last})
    list(APPEND roots ${i})
  endforeach()
  _sc_postorder("${roots}" item_ post_order)
  # 2. The rank: depth first from the highest postorder number down, the
  # names last first; an item is ranked, counting down from n - 1, as its
  # walk finishes.
  foreach(i RANGE ${last})
    set(reversed_${i} ${item_${i}})
    list(REVERSE reversed_${i})
  endforeach()
  list(REVERSE post_order)
  _sc_postorder("${post_order}" reversed_ finished)
  set(rank ${n})
  foreach(i IN LISTS finished)
    math(EXPR rank "${rank} - 1")
    set(rank_${i} ${rank})
  endforeach()
  # 3. The link line.
  set(result)
  set(pending)
  set(visit 0)
  while(1)
    list(APPEND result ${visit})
    list(REMOVE_ITEM pending ${visit})
    foreach(d IN LISTS item_${visit})
      if(NOT d IN_LIST pending)
        list(APPEND pending ${d})
      endif()
    endforeach()
    if(NOT pending)
      break()
    endif()
    set(visit "")
    foreach(d IN LISTS pending)
      if(visit STREQUAL "" OR rank_${d} LESS rank_${visit})
        set(visit ${d})
      endif()
    endforeach()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# _sc_build_record_closure(<target> <flags file> <tool chain file>): walks
# what <target> links, as CMake does (its LINK_LIBRARIES, then each
# library's INTERFACE_LINK_LIBRARIES), makes every compiled target among them
# depend on the tool chain file, and writes the flags file.
function(_sc_build_record_closure target flags tool_chain)
  # The link items, breadth first from <target> as CMake numbers them: each
  # item's own items (item_<n>: their numbers, in the order named), whether
  # it is a file on the link line (file_<n>: its path or -l flag, or empty).
  set(todo ${target})
  set(items)
  set(compiled)
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST items)
      continue()
    endif()
    list(APPEND items ${t})
    list(LENGTH items n)
    math(EXPR i "${n} - 1")
    set(names_${i})
    set(file_${i} "")
    if(NOT TARGET ${t})
      set(file_${i} "${t}")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$" AND NOT imported)
      list(APPEND compiled ${t})
    endif()
    if(NOT t STREQUAL target AND NOT type MATCHES "^(INTERFACE_LIBRARY|OBJECT_LIBRARY)$")
      set(file_${i} "$<TARGET_FILE:${t}>")
    endif()
    if(t STREQUAL target)
      get_target_property(deps ${t} LINK_LIBRARIES)
    else()
      get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(dep IN LISTS deps)
      if(dep MATCHES "^\\$<LINK_ONLY:([^$<>]*)>$")
        set(dep "${CMAKE_MATCH_1}")
      endif()
      if(dep STREQUAL "" OR dep MATCHES "-NOTFOUND$")
        continue()
      elseif(TARGET ${dep})
        get_target_property(aliased ${dep} ALIASED_TARGET)
        if(aliased)
          set(dep ${aliased})
        endif()
      elseif(dep MATCHES "\\$<")
        message(FATAL_ERROR "sc_build_record(${target}): ${t} links '${dep}', which the build "
                            "record cannot follow; the record would leave out what it links")
      endif()
      list(APPEND todo ${dep})
      list(APPEND names_${i} ${dep})
    endforeach()
  endwhile()
  list(LENGTH items n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    set(item_${i})
    foreach(name IN LISTS names_${i})
      list(FIND items ${name} j)
      list(APPEND item_${i} ${j})
    endforeach()
  endforeach()
  _sc_link_order("${n}" order)
  set(libraries)
  foreach(i IN LISTS order)
    if(NOT file_${i} STREQUAL "")
      list(APPEND libraries "${file_${i}}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libraries)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  # The include folders the compiler searches anyway are left off its
  # command line.
  set(implicit)
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" dir "${dir}")
    list(APPEND implicit "${dir}")
  endforeach()
  list(JOIN implicit "|" implicit)
  set(compile_flags "Compile-Flags:")
  set(compile_definitions "Compile-Definitions:")
  set(include_directories "Include-Directories:")
  foreach(t IN LISTS compiled)
    set(tp "$<TARGET_PROPERTY:${t},")
    get_target_property(dir ${t} SOURCE_DIR)
    get_directory_property(cxx_flags DIRECTORY "${dir}" DEFINITION CMAKE_CXX_FLAGS)
    get_directory_property(config_flags DIRECTORY "${dir}" DEFINITION CMAKE_CXX_FLAGS_${config})
    get_directory_property(dir_definitions DIRECTORY "${dir}" COMPILE_DEFINITIONS)
    # -std=: what CMake adds for CXX_STANDARD and CXX_EXTENSIONS; nothing
    # where the compiler's default is that already.
    get_target_property(std ${t} CXX_STANDARD)
    get_target_property(ext ${t} CXX_EXTENSIONS)
    if(ext STREQUAL "ext-NOTFOUND")
      set(ext ${CMAKE_CXX_EXTENSIONS_DEFAULT})
    endif()
    set(std_flag)
    if(std AND NOT (std STREQUAL CMAKE_CXX_STANDARD_COMPUTED_DEFAULT
                    AND (ext AND CMAKE_CXX_EXTENSIONS_COMPUTED_DEFAULT
                         OR NOT ext AND NOT CMAKE_CXX_EXTENSIONS_COMPUTED_DEFAULT)))
      if(ext)
        set(std_flag "${CMAKE_CXX${std}_EXTENSION_COMPILE_OPTION}")
      else()
        set(std_flag "${CMAKE_CXX${std}_STANDARD_COMPILE_OPTION}")
      endif()
    endif()
    set(includes "${tp}INCLUDE_DIRECTORIES>")
    if(implicit)
      set(includes "$<FILTER:${includes},EXCLUDE,^(${implicit})$>")
    endif()
    string(APPEND compile_flags "\n ${t}: ${cxx_flags} ${config_flags} $<JOIN:${tp}COMPILE_OPTIONS>, > ${std_flag}")
    string(APPEND compile_definitions
           "\n ${t}: $<JOIN:$<REMOVE_DUPLICATES:${dir_definitions};${tp}COMPILE_DEFINITIONS>>, >")
    string(APPEND include_directories "\n ${t}: $<JOIN:$<REMOVE_DUPLICATES:${includes}>, >")
    get_target_property(sources ${t} SOURCES)
    set(objects_of)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")
        message(FATAL_ERROR "sc_build_record(${target}): ${t} has the source '${source}', which the "
                            "build record cannot make depend on the tool chain")
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}")
      list(APPEND objects_of "${source}")
    endforeach()
    set_property(SOURCE ${objects_of} TARGET_DIRECTORY ${t}
                 APPEND PROPERTY OBJECT_DEPENDS "${tool_chain}")
    add_dependencies(${t} ${target}_tool_chain)
    # Their real compile commands, for the check of the record
    # (tests/release).
    set_property(TARGET ${t} PROPERTY EXPORT_COMPILE_COMMANDS ON)
  endforeach()
  # The record is written after the link: a new flags file (say, the
  # record's own reckoning changed) links again, so the record follows.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${tool_chain}" "${flags}")

  get_target_property(dir ${target} SOURCE_DIR)
  get_directory_property(cxx_flags DIRECTORY "${dir}" DEFINITION CMAKE_CXX_FLAGS)
  get_directory_property(config_flags DIRECTORY "${dir}" DEFINITION CMAKE_CXX_FLAGS_${config})
  file(GENERATE OUTPUT "${flags}" CONTENT
"Build-Type: ${CMAKE_BUILD_TYPE}
${compile_flags}
${compile_definitions}
${include_directories}
Link-Flags: ${cxx_flags} ${config_flags} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${config}} $<JOIN:$<TARGET_PROPERTY:${target},LINK_OPTIONS>, >
Link-Libraries: $<JOIN:${libraries}, >
")
endfunction()
