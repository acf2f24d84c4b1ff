# Each folder src/<module>/ becomes the library kyv_<module>; its link dependencies are listed
# in src/<module>/deps.cmake as KYV_DEPS_<module>. Each folder tests/<module>/ becomes the
# GoogleTest program test_<module>, linked with KYV_TEST_DEPS_<module> from tests/<module>/deps.cmake
# (and set up further by tests/<module>/build.cmake when present).
# A module may keep its files in sub-folders; a sub-folder named "tools" holds build-time programs
# that the module's build.cmake builds, never part of the library.

option(KYV_UNITY_LIBRARIES "Compile the files of each library in batches of one translation unit" ON)

function(kyv_add_modules)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*)
  set(names)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry})
      get_filename_component(name ${entry} NAME)
      list(APPEND names ${name})
    endif()
  endforeach()
  foreach(name IN LISTS names)
    set(dir ${CMAKE_SOURCE_DIR}/src/${name})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(FILTER sources EXCLUDE REGEX "^${dir}/(.*/)?tools/")
    if(sources)
      add_library(kyv_${name} STATIC ${sources})
      # Each file of a module includes much the same headers (nlohmann/json, fmt, the module's
      # own): compiled in batches of one translation unit, they are parsed once per batch.
      set_target_properties(kyv_${name} PROPERTIES UNITY_BUILD ${KYV_UNITY_LIBRARIES} UNITY_BUILD_BATCH_SIZE 8)
      target_include_directories(kyv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
      set(scope PUBLIC)
    else()
      add_library(kyv_${name} INTERFACE)
      target_include_directories(kyv_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
      set(scope INTERFACE)
    endif()
    if(EXISTS ${dir}/deps.cmake)
      include(${dir}/deps.cmake)
      target_link_libraries(kyv_${name} ${scope} ${KYV_DEPS_${name}})
    endif()
    if(EXISTS ${dir}/build.cmake)
      include(${dir}/build.cmake)
    endif()
  endforeach()
endfunction()

function(kyv_add_test_suites)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(NOT IS_DIRECTORY ${entry} OR name STREQUAL "support" OR (name MATCHES "^(e2e|package)$" AND NOT KYV_BUILD_E2E))
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${entry}/*_test.cpp)
    if(NOT sources)
      continue()
    endif()
    set(KYV_TEST_DEPS_${name})
    set(KYV_TEST_LABELS_${name})
    set(KYV_TEST_PROPERTIES_${name})
    set(KYV_TEST_SHARDS_${name} 1)
    set(KYV_TEST_DESKTOP_${name} OFF)
    if(EXISTS ${entry}/deps.cmake)
      include(${entry}/deps.cmake)
    endif()
    add_executable(test_${name} ${sources})
    target_link_libraries(test_${name} PRIVATE kyv_test_support ${KYV_TEST_DEPS_${name}} GTest::gmock GTest::gtest_main)
    kyv_test_code(test_${name})
    # A suite that needs more than libraries (generated fixtures, the program) sets it up here.
    if(EXISTS ${entry}/build.cmake)
      include(${entry}/build.cmake)
    endif()
    kyv_add_test_shards(${name})
  endforeach()
endfunction()

# A suite runs as a few processes, each a share of its tests (GoogleTest's own sharding): a process
# per test costs more than most tests do, above all in the sanitizer build, whose every start and
# leak check takes a good part of a second. KYV_TEST_SHARDS_<name> (deps.cmake) splits a long suite
# so its shares run side by side. Each share writes GoogleTest's report into test-reports/ of the
# build, from which the test command counts every test (tests/support/run-shard.sh). A suite with
# KYV_TEST_DESKTOP_<name> runs each share in a desktop of its own (display, session bus, keyring),
# so window tests run side by side too.
function(kyv_add_test_shards name)
  set(count ${KYV_TEST_SHARDS_${name}})
  set(launcher)
  if(KYV_TEST_DESKTOP_${name})
    set(launcher ${CMAKE_SOURCE_DIR}/tests/support/desktop-session.sh)
  endif()
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    if(count EQUAL 1)
      set(test test_${name})
    else()
      math(EXPR number "${index} + 1")
      set(test test_${name}-${number}-of-${count})
    endif()
    add_test(NAME ${test}
             COMMAND ${launcher} ${CMAKE_SOURCE_DIR}/tests/support/run-shard.sh
                     ${CMAKE_BINARY_DIR}/test-reports/${test}.xml $<TARGET_FILE:test_${name}>)
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${index}"
      LABELS "${name};${KYV_TEST_LABELS_${name}}" TIMEOUT 1200 ${KYV_TEST_PROPERTIES_${name}})
  endforeach()
endfunction()
