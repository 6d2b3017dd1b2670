# The headers nearly every test batch includes (gtest and gmock, the JSON
# library, cpp-httplib, fmt) take about half of a small batch's compile time
# in the sanitizer builds; they are precompiled once, by stelvo_test_pch, and
# every test executable loads that. A precompiled header is only valid where
# the macros it reads are defined alike, so each user links the same outside
# libraries (their compile definitions: GTEST_HAS_PTHREAD, FMT_SHARED, the
# CPPHTTPLIB_* switches) as the header's own target.
# Without the tests (GoogleTest not looked for) there is none.
set(stelvo_test_pch_libs GTest::gtest GTest::gmock PkgConfig::HTTPLIB nlohmann_json::nlohmann_json fmt::fmt)
if(TARGET GTest::gtest)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/test_pch_anchor.cpp
       CONTENT "// The precompiled test header's own translation unit.\n")
  add_library(stelvo_test_pch STATIC ${CMAKE_BINARY_DIR}/generated/test_pch_anchor.cpp)
  target_link_libraries(stelvo_test_pch PUBLIC ${stelvo_test_pch_libs})
  target_precompile_headers(stelvo_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <httplib.h>
                            <fmt/format.h>)
endif()

# Gives a test executable the shared precompiled header (see above).
function(stelvo_use_test_pch target)
  target_link_libraries(${target} PRIVATE ${stelvo_test_pch_libs})
  target_precompile_headers(${target} REUSE_FROM stelvo_test_pch)
endfunction()

# stelvo_add_test(NAME <name> LABEL <label> SOURCES <files...> [DEPS <packages...>] [LIBS <libs...>]
#                 [WRAPPER <argv...>] [TIMEOUT <s>])
# Variables <name>_LOCKS and <name>_COST, when set, give the test's
# RESOURCE_LOCK and COST.
# One executable, one CTest test, labelled with its package folder. It links
# the packages it tests (DEPS, folders below src/), the shared test helpers
# and LIBS (the fakes it uses, stelvo_all for what spans the whole program).
function(stelvo_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;DEPS;LIBS;WRAPPER" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  stelvo_link_packages(${T_NAME} PRIVATE ${T_DEPS})
  target_link_libraries(${T_NAME} PRIVATE stelvo_test_support GTest::gtest_main ${T_LIBS})
  stelvo_use_test_pch(${T_NAME})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "STELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};STELVO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  # Set by tests/CMakeLists.txt for tests that share a resource or run long.
  if(DEFINED ${T_NAME}_LOCKS)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${${T_NAME}_LOCKS}")
  endif()
  if(DEFINED ${T_NAME}_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${${T_NAME}_COST})
  endif()
endfunction()

# The label of a test folder: the area for framework, messaging, api and cmd,
# else the package folder below tools/ or internal/.
function(stelvo_test_label rel out)
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 top)
  list(LENGTH parts n)
  if((top STREQUAL "tools" OR top STREQUAL "internal") AND n GREATER 1)
    list(GET parts 1 label)
  else()
    set(label ${top})
  endif()
  set(${out} ${label} PARENT_SCOPE)
endfunction()
