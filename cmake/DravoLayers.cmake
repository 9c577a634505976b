# One static library per layer. Sources are picked up from the layer's folder
# (sub-folders included) so adding a file never needs a CMake edit.
#   dravo_layer(<target> <folder> [DEPS <targets...>] [QT])
function(dravo_layer target folder)
  cmake_parse_arguments(L "QT" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.qrc)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|h|qrc)$")
  # A program's entry point belongs to its executable, not to the layer.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(NOT compiled)
    # A layer without sources yet: still a target, so higher layers can name it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${L_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${L_DEPS})
  if(L_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()
endfunction()

# The environment every test runs in: widgets offscreen, and under
# ThreadSanitizer the narrow suppressions of the internals of libraries built
# without it (a report fails the test with exit code 66). One variable to a
# property: the test discovery passes lists on flattened.
set(DRAVO_TEST_PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
if(DRAVO_SANITIZE STREQUAL "thread")
  list(APPEND DRAVO_TEST_PROPERTIES ENVIRONMENT_MODIFICATION
       "TSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan/suppressions.txt")
endif()

# One test executable per layer folder under tests/, run through CTest.
#   dravo_test(<target> <folder> [DEPS <targets...>] [QT])
function(dravo_test target folder)
  cmake_parse_arguments(L "QT" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${L_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(L_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  # Tests that read files of the source tree find it here.
  target_compile_definitions(${target} PRIVATE DRAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(DRAVO_SANITIZE STREQUAL "thread")
    # Programs started by QProcess, told apart from forks (see the file).
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/tsan/VforkClone.cpp)
  endif()
  # Listing the tests of a sanitizer build takes seconds on a busy machine
  # (relocating a large executable, the leak checker's exit scan), far past
  # CTest's default of five.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES ${DRAVO_TEST_PROPERTIES}
               LABELS ${folder}
               TIMEOUT 300)
endfunction()

# The tests' shared helpers (a real redis-server on loopback and friends),
# also used by the benchmarks; made once, by whichever asks first.
#   dravo_test_support()
function(dravo_test_support)
  if(TARGET dravo_testsupport)
    return()
  endif()
  file(GLOB support_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
  add_library(dravo_testsupport STATIC ${support_sources})
  target_include_directories(dravo_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(dravo_testsupport PUBLIC dravo_runtime GTest::gtest)
endfunction()
