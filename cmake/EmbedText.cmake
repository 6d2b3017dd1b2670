# Text files compiled into the program, byte for byte.
#
#   stelvo_embed_text(TARGET <target> NAME <path/stem> NAMESPACE <ns> FILES <files...>)
#
# generates <build>/generated/<path/stem>.h and .cpp and adds the .cpp to
# <target>. The header declares one `extern const std::string_view` per file
# in <ns>, named after the file: "done_and_take.lua" becomes kDoneAndTake.
# The pair is regenerated when a listed file changes.
#
# This file is also the generator: the build runs it with `cmake -P`, passing
# NAME, NAMESPACE, OUT_DIR and FILES (separated by "|").
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()

function(stelvo_embed_text)
  cmake_parse_arguments(E "" "TARGET;NAME;NAMESPACE" "FILES" ${ARGN})
  if(NOT E_TARGET OR NOT E_NAME OR NOT E_NAMESPACE OR NOT E_FILES)
    message(FATAL_ERROR "stelvo_embed_text needs TARGET, NAME, NAMESPACE and FILES")
  endif()
  set(out_dir ${CMAKE_BINARY_DIR}/generated)
  set(out_base ${out_dir}/${E_NAME})
  list(JOIN E_FILES "|" files_arg)
  add_custom_command(
    OUTPUT ${out_base}.h ${out_base}.cpp
    COMMAND ${CMAKE_COMMAND} -DNAME=${E_NAME} -DNAMESPACE=${E_NAMESPACE} -DOUT_DIR=${out_dir} "-DFILES=${files_arg}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${E_FILES} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding ${E_NAME}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out_base}.cpp)
endfunction()

# "done_and_take.lua" -> "kDoneAndTake"
function(_stelvo_embed_identifier file out)
  get_filename_component(stem ${file} NAME_WE)
  string(REPLACE "-" "_" stem "${stem}")
  string(REPLACE "_" ";" words "${stem}")
  set(id "k")
  foreach(word ${words})
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND id "${first}${rest}")
  endforeach()
  if(NOT id MATCHES "^k[A-Za-z][A-Za-z0-9]*$")
    message(FATAL_ERROR "cannot name the embedded file ${file}")
  endif()
  set(${out} ${id} PARENT_SCOPE)
endfunction()

function(_stelvo_embed_generate)
  string(REPLACE "|" ";" files "${FILES}")
  set(header "#pragma once\n// Generated from the files listed below; do not edit.\n#include <string_view>\n\n")
  string(APPEND header "namespace ${NAMESPACE} {\n\n")
  set(source "// Generated; do not edit.\n#include \"${NAME}.h\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n")
  set(defs "")
  set(seen "")
  foreach(file ${files})
    _stelvo_embed_identifier(${file} id)
    if(id IN_LIST seen)
      message(FATAL_ERROR "two embedded files are named ${id}")
    endif()
    list(APPEND seen ${id})
    file(SIZE ${file} size)
    # Read as hex so that no byte (";", "\\", a quote, a NUL) is interpreted.
    file(READ ${file} hex HEX)
    # Twelve bytes a line.
    string(REPEAT "[0-9a-f]" 24 line)
    string(REGEX REPLACE "(${line})" "\\1\n    " hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " bytes "${hex}")
    string(REPLACE ", \n" ",\n" bytes "${bytes}")
    get_filename_component(file_name ${file} NAME)
    string(APPEND header "// ${file_name}\nextern const std::string_view ${id};\n")
    # One byte more than the text, so that an empty file is a valid array.
    string(APPEND source "constexpr char ${id}Bytes[] = {\n    ${bytes}'\\0'};\n")
    string(APPEND defs "const std::string_view ${id}(${id}Bytes, ${size});\n")
  endforeach()
  string(APPEND header "\n}  // namespace ${NAMESPACE}\n")
  string(APPEND source "}  // namespace\n\n${defs}\n}  // namespace ${NAMESPACE}\n")
  get_filename_component(dir ${OUT_DIR}/${NAME} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  # Both written every time: an output left older than a changed input
  # would make the build run this again and again.
  file(WRITE ${OUT_DIR}/${NAME}.h "${header}")
  file(WRITE ${OUT_DIR}/${NAME}.cpp "${source}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED NAME AND DEFINED OUT_DIR)
  _stelvo_embed_generate()
endif()
