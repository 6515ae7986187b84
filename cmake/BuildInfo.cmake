# Build-time texts: the version (git describe when the tree is a checkout, else the project
# version), the UTC build time and the compiler's version line.
execute_process(COMMAND git describe --tags --always --dirty
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE NIMBREL_GIT_DESCRIBE OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE git_result ERROR_QUIET)
if(git_result EQUAL 0 AND NIMBREL_GIT_DESCRIBE)
  set(NIMBREL_VERSION_TEXT "${PROJECT_VERSION}-${NIMBREL_GIT_DESCRIBE}")
else()
  set(NIMBREL_VERSION_TEXT "${PROJECT_VERSION}")
endif()
string(TIMESTAMP NIMBREL_BUILD_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version
  OUTPUT_VARIABLE compiler_version_text ERROR_QUIET)
string(REGEX MATCH "^[^\n]*" NIMBREL_BUILD_TOOL_VERSION "${compiler_version_text}")
if(NOT NIMBREL_BUILD_TOOL_VERSION)
  set(NIMBREL_BUILD_TOOL_VERSION "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()
