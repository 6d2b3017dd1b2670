# stelvo_package([PUBLIC_DEPS <package>...] [DEPS <package>...]
#                [PUBLIC_LIBS <target>...] [LIBS <target>...]
#                [FOLDERS <subfolder>...] [SOURCES <file>...] [PROGRAM <name>])
#
# Declares the package of the folder below src/ whose CMakeLists.txt calls it.
# Its .cpp files become the static library stelvo_<folder, "/" as "_">
# (framework/utils/log -> stelvo_framework_utils_log), or an INTERFACE library
# when it has none.
#
#   PUBLIC_DEPS / DEPS  the packages it uses, by folder below src/. PUBLIC for
#                       those its own headers include, the rest private.
#   PUBLIC_LIBS / LIBS  the third-party targets it uses, the same way.
#   FOLDERS             subfolders that are parts of this package rather than
#                       packages of their own.
#   SOURCES             more sources, such as files generated at build time
#                       by an add_custom_command of the same CMakeLists.txt
#                       (give them as ${CMAKE_CURRENT_BINARY_DIR}/<file>).
#   PROGRAM             builds the executable <name> instead of a library.
#
# Nothing is taken from the includes: a package that calls into another it
# does not declare fails to link, and scripts/check-layers.sh fails when a
# file includes a package its package does not declare.
set(STELVO_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)

function(stelvo_package_target package out)
  string(REPLACE "/" "_" name "${package}")
  set(${out} stelvo_${name} PARENT_SCOPE)
endfunction()

# Include paths every package and test shares: src/ and the generated headers.
add_library(stelvo_package_base INTERFACE)
target_include_directories(stelvo_package_base INTERFACE ${STELVO_SOURCE_ROOT} ${CMAKE_BINARY_DIR}/generated)

function(stelvo_package)
  cmake_parse_arguments(P "" "PROGRAM" "PUBLIC_DEPS;DEPS;PUBLIC_LIBS;LIBS;FOLDERS;SOURCES" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stelvo_package: unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  file(RELATIVE_PATH package ${STELVO_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder ${P_FOLDERS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(APPEND sources ${P_SOURCES})

  set(dep_targets)
  set(public_dep_targets)
  foreach(dep ${P_DEPS})
    stelvo_package_target(${dep} t)
    list(APPEND dep_targets ${t})
  endforeach()
  foreach(dep ${P_PUBLIC_DEPS})
    stelvo_package_target(${dep} t)
    list(APPEND public_dep_targets ${t})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY STELVO_DECLARED_DEPS ${P_DEPS} ${P_PUBLIC_DEPS})

  if(P_PROGRAM)
    add_executable(${P_PROGRAM} ${sources})
    target_link_libraries(${P_PROGRAM} PRIVATE stelvo_package_base ${public_dep_targets} ${dep_targets}
                                               ${P_PUBLIC_LIBS} ${P_LIBS})
    return()
  endif()

  stelvo_package_target(${package} target)
  set_property(GLOBAL APPEND PROPERTY STELVO_PACKAGES ${package})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC stelvo_package_base ${public_dep_targets} ${P_PUBLIC_LIBS}
                                     PRIVATE ${dep_targets} ${P_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE stelvo_package_base ${public_dep_targets} ${dep_targets}
                                              ${P_PUBLIC_LIBS} ${P_LIBS})
  endif()
endfunction()

# Every declared dependency must name a package: a misspelt one would
# otherwise reach the linker as a plain -l flag.
function(stelvo_check_packages)
  get_property(packages GLOBAL PROPERTY STELVO_PACKAGES)
  get_property(deps GLOBAL PROPERTY STELVO_DECLARED_DEPS)
  list(REMOVE_DUPLICATES deps)
  foreach(dep ${deps})
    if(NOT dep IN_LIST packages)
      message(FATAL_ERROR "a package declares ${dep}, which is not a package (no src/${dep}/CMakeLists.txt)")
    endif()
  endforeach()
endfunction()

# stelvo_link_packages(<target> <PUBLIC|PRIVATE|INTERFACE> <package>...)
# Links a target outside src/ (a test, a fake, a benchmark) to packages.
function(stelvo_link_packages target scope)
  set(targets)
  foreach(package ${ARGN})
    stelvo_package_target(${package} t)
    list(APPEND targets ${t})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY STELVO_DECLARED_DEPS ${ARGN})
  target_link_libraries(${target} ${scope} stelvo_package_base ${targets})
endfunction()
