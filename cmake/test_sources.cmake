# Every test source must be compiled by some target: a file that no CMakeLists names is never built
# nor run, and its tests pass silently. At configure time the sources of every target are written
# to a list; the test `every_test_source_is_built` compares it with the test sources on disk.

# Files that only another configuration compiles: the fuzz targets need clang's libFuzzer (the fuzz
# preset, SF_FUZZ).
if(NOT SF_FUZZ)
  set(SF_TEST_SOURCES_BUILT_ELSEWHERE "tests/api/fuzz_api_request.cpp")
endif()

function(sf_collect_target_sources dir out)
  set(found "")
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    if(NOT sources)
      continue()
    endif()
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(absolute "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      list(APPEND found "${absolute}")
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    sf_collect_target_sources("${subdir}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(sf_check_test_sources)
  sf_collect_target_sources("${PROJECT_SOURCE_DIR}" built)
  set(skipped ${SF_TEST_SOURCES_BUILT_ELSEWHERE})
  # Tests of what this configuration leaves out are not expected either.
  if(NOT TARGET sf_desktop)
    file(GLOB_RECURSE window_tests RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests/shell/*.cpp"
      "${PROJECT_SOURCE_DIR}/tests/desktop/*.cpp" "${PROJECT_SOURCE_DIR}/tests/e2e/*.cpp")
    list(APPEND skipped ${window_tests})
  endif()
  if(NOT SF_PINS STREQUAL "standin")
    list(APPEND skipped "tests/standin/release_test.cpp")
  endif()
  foreach(relative IN LISTS skipped)
    list(APPEND built "${PROJECT_SOURCE_DIR}/${relative}")
  endforeach()
  list(REMOVE_DUPLICATES built)
  list(JOIN built "\n" text)
  set(list_file "${CMAKE_BINARY_DIR}/built-sources.txt")
  file(WRITE "${list_file}" "${text}\n")
  add_test(NAME every_test_source_is_built
    COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILT=${list_file}
            -P "${PROJECT_SOURCE_DIR}/cmake/check_test_sources.cmake")
endfunction()
