# The version resource of every Windows deliverable: one version for the whole suite, set
# here, and the commit the build was made from.
#
#   selvat_version_resource(<target> DESCRIPTION "<text>" [ORIGINAL_NAME <file name>])
#
# Adds a VERSIONINFO resource (Russian, code page 1251) to the target and, in a test tree, a
# test that finds it in the built file.
set(SELVAT_VERSION_MAJOR 1)
set(SELVAT_VERSION_MINOR 0)
set(SELVAT_VERSION_PATCH 0)
set(SELVAT_VERSION "${SELVAT_VERSION_MAJOR}.${SELVAT_VERSION_MINOR}.${SELVAT_VERSION_PATCH}")

find_package(Git QUIET)
set(SELVAT_COMMIT "unknown")
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=10 HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE commit_rc ERROR_QUIET)
  if(commit_rc EQUAL 0 AND commit)
    set(SELVAT_COMMIT ${commit})
  endif()
endif()

# For scripts/release.sh: the version and commit this tree's resources carry.
file(WRITE ${CMAKE_BINARY_DIR}/selvat-version.txt "${SELVAT_VERSION} ${SELVAT_COMMIT}\n")

function(selvat_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(V "" "DESCRIPTION;ORIGINAL_NAME" "" ${ARGN})
  if(NOT V_ORIGINAL_NAME)
    get_target_property(prefix ${target} PREFIX)
    get_target_property(name ${target} OUTPUT_NAME)
    get_target_property(suffix ${target} SUFFIX)
    get_target_property(type ${target} TYPE)
    if(NOT name)
      set(name ${target})
    endif()
    if(NOT prefix)
      set(prefix "")
    endif()
    if(NOT suffix)
      if(type STREQUAL "EXECUTABLE")
        set(suffix ".exe")
      else()
        set(suffix ".dll")
      endif()
    endif()
    set(V_ORIGINAL_NAME "${prefix}${name}${suffix}")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(FILE_TYPE "VFT_APP")
  else()
    set(FILE_TYPE "VFT_DLL")
  endif()
  set(DESCRIPTION "${V_DESCRIPTION}")
  set(ORIGINAL_NAME "${V_ORIGINAL_NAME}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(SELVAT_TESTS)
    add_test(NAME deliverable.${target}.version
             COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/stack/pe-version.py $<TARGET_FILE:${target}>
                     --file-version "${SELVAT_VERSION}.0" --original-name "${V_ORIGINAL_NAME}")
  endif()
endfunction()
