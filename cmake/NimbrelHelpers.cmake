# Small helpers so that every folder declares its library and tests the same way.

# Flags for the project's own code (not for third-party code).
# With clang, the thread-safety analysis checks every GUARDED_BY mark (lib/global/mutex.h); with
# NIMBREL_WERROR its findings fail the build, so the clang stages of the test command enforce it.
function(nimbrel_apply_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(NIMBREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(NIMBREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NIMBREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# nimbrel_library(NAME SOURCES ... DEPS ...): a static library whose headers are found from the
# repository root, e.g. #include "lib/log/logger.h".
function(nimbrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  nimbrel_apply_flags(${name})
endfunction()

# nimbrel_test(NAME SOURCES ... DEPS ...): a GoogleTest binary whose cases CTest runs one by one.
function(nimbrel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} nimbrel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  nimbrel_apply_flags(${name})
  # One variable per property: a list value would be split into separate arguments on the way
  # through test discovery, and all but the first variable lost. Parameterised cases keep
  # GoogleTest's names (index or generated name): a case table's values would otherwise be
  # printed into the name as raw bytes, pointers included, different on every build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "NIMBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "NIMBREL_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
endfunction()

# nimbrel_fuzz_target(NAME SOURCES ... UNDER_TEST <libraries> DEPS ...): a libFuzzer binary; needs
# clang, and is skipped with a warning otherwise. The sources of the libraries under test are
# compiled into the target itself, so they carry the fuzzer's coverage and the sanitizers whatever
# the rest of the tree was built with; DEPS are linked as they are.
function(nimbrel_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;UNDER_TEST;DEPS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "${name} needs clang (configure with CXX=clang++); skipped")
    return()
  endif()
  set(sources ${ARG_SOURCES})
  foreach(library ${ARG_UNDER_TEST})
    get_target_property(dir ${library} SOURCE_DIR)
    get_target_property(library_sources ${library} SOURCES)
    list(TRANSFORM library_sources PREPEND ${dir}/)
    list(APPEND sources ${library_sources})
  endforeach()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined
                                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  nimbrel_apply_flags(${name})
endfunction()
