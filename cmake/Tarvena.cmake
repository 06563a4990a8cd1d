# tarvena_subsystem(<name> [DEPS <targets>...])
#   A static library tarvena_<name> of every .cpp in the calling folder; the
#   folder is its public include directory.
function(tarvena_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources) # a folder still being written: headers only
    add_library(tarvena_${name} INTERFACE)
    target_include_directories(tarvena_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(tarvena_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(tarvena_${name} STATIC ${sources} ${headers})
  target_include_directories(tarvena_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tarvena_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tarvena_tests(<name> [DEPS <targets>...] [DISPLAY])
#   A GoogleTest program tarvena_<name>_tests of every .cpp in the calling
#   folder; its tests carry the label <name>. DISPLAY: the tests use the X
#   display and run one at a time.
function(tarvena_tests name)
  cmake_parse_arguments(ARG "DISPLAY" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(tarvena_${name}_tests ${sources})
  target_link_libraries(tarvena_${name}_tests PRIVATE ${ARG_DEPS} tarvena_testsupport GTest::gtest_main GTest::gmock)
  set(props LABELS ${name})
  if(ARG_DISPLAY)
    list(APPEND props RESOURCE_LOCK xdisplay)
  endif()
  gtest_discover_tests(tarvena_${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
endfunction()
