# stelvo_add_test(NAME <name> LABEL <label> SOURCES <files...> [DEPS <packages...>] [LIBS <libs...>]
#                 [WRAPPER <argv...>] [TIMEOUT <s>])
# One executable, one CTest test, labelled with its package folder. It links
# the packages it tests (DEPS, folders below src/), the shared test helpers
# and LIBS (the fakes it uses, stelvo_all for what spans the whole program).
function(stelvo_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;DEPS;LIBS;WRAPPER" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  stelvo_link_packages(${T_NAME} PRIVATE ${T_DEPS})
  target_link_libraries(${T_NAME} PRIVATE stelvo_test_support GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "STELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};STELVO_BINARY_DIR=${CMAKE_BINARY_DIR}")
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
