# Run at every build (cmake -P): the package's version and changelog from the
# commit checked out, so each commit's package upgrades the one before it:
# <project version>+git<commit date>.<commit time>.<hash>, the committer's
# time in UTC, which rises with every commit. Outside a git checkout the
# project version alone. Files are rewritten only when they change.
#   -DSOURCE_DIR -DOUT_DIR -DPROJECT_VERSION -DMAINTAINER
set(version ${PROJECT_VERSION})
set(entry "Release ${PROJECT_VERSION}.")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)
execute_process(COMMAND git -C ${SOURCE_DIR} log -1 "--format=%cd %h%n%cd"
                        "--date=format-local:%Y%m%d.%H%M%S" --abbrev=12
                OUTPUT_VARIABLE stamp RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT failed AND stamp MATCHES "^([0-9]+\\.[0-9]+) ([0-9a-f]+)")
  set(version "${PROJECT_VERSION}+git${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  set(entry "Build of commit ${CMAKE_MATCH_2}.")
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%cd "--date=format-local:%a, %d %b %Y %H:%M:%S +0000"
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

function(write_if_changed path content)
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${path} "${content}")
  endif()
endfunction()

write_if_changed(${OUT_DIR}/version "${version}\n")
write_if_changed(${OUT_DIR}/changelog "stelvo (${version}) stable; urgency=medium\n\n  * ${entry}\n\n -- ${MAINTAINER}  ${date}\n")
if(NOT EXISTS ${OUT_DIR}/changelog.gz OR ${OUT_DIR}/changelog IS_NEWER_THAN ${OUT_DIR}/changelog.gz)
  execute_process(COMMAND gzip -n -9 -f -k ${OUT_DIR}/changelog COMMAND_ERROR_IS_FATAL ANY)
endif()
