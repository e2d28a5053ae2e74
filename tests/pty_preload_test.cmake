# The library exists only in host builds without cross compiling.
if(TARGET pty_preload)
  add_dependencies(${SC_TEST} pty_preload)
  target_compile_definitions(${SC_TEST} PRIVATE SC_PTY_PRELOAD_PATH="$<TARGET_FILE:pty_preload>")
  target_link_libraries(${SC_TEST} PRIVATE ${CMAKE_DL_LIBS} util)
else()
  target_link_libraries(${SC_TEST} PRIVATE util)
endif()
