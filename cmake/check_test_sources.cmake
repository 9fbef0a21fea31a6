# Lists the test sources on disk that no target compiles (see test_sources.cmake); fails when there
# is one. Run with -DSOURCE_DIR=<project> -DBUILT=<list of compiled files>.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${BUILT}" built)
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.cc" "${SOURCE_DIR}/src/*_test.cpp")
set(unbuilt "")
foreach(source IN LISTS sources)
  if(NOT "${SOURCE_DIR}/${source}" IN_LIST built)
    list(APPEND unbuilt "${source}")
  endif()
endforeach()
if(unbuilt)
  list(JOIN unbuilt "\n  " shown)
  message(FATAL_ERROR "test sources that no target compiles (add them to a CMakeLists):\n  ${shown}")
endif()
