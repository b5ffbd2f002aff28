# Test programs: googletest built from Debian's sources for both trees, so the Windows test
# programs are the same googletest programs cross-built and run on Wine.
#
#   selvat_add_test_program(NAME <name> SOURCES <files...> [LIBS <libs...>]
#                           [PCSC] [READERS <n>] [NO_SERVICE] [TIMEOUT <s>] [NO_GTEST_MAIN])
#
# Native: the program runs as is. Windows: it runs on Wine (tests/stack/wine-run.sh) inside the
# shared Wine fixture. PCSC: the run is wrapped by tests/stack/with-pcsc.sh, which starts a
# private pcscd with <n> vpcd reader pairs (default 1; 0 configures none; NO_SERVICE starts no
# pcscd) and the virtual card daemon, on ports of that test alone.

include(CTest)
enable_testing()

if(SELVAT_TESTS AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

set(SELVAT_STACK_DIR ${CMAKE_SOURCE_DIR}/tests/stack)
set_property(GLOBAL PROPERTY SELVAT_NEXT_PORT 0)
# Moves the first choice of every test port of this tree. Two checkouts can run their tests at
# once without it: a port found in use when a test starts moves that test's stack to free ports
# (tests/stack/with-pcsc.sh); a tree of its own offset just avoids the move.
set(SELVAT_PORT_OFFSET 0 CACHE STRING "added to every PC/SC test port of this tree (the first choice)")

if(WIN32 AND SELVAT_TESTS)
  add_test(NAME wine.setup COMMAND ${SELVAT_STACK_DIR}/wine-env.sh start ${CMAKE_BINARY_DIR}/wine)
  set_tests_properties(wine.setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
  add_test(NAME wine.cleanup COMMAND ${SELVAT_STACK_DIR}/wine-env.sh stop ${CMAKE_BINARY_DIR}/wine)
  set_tests_properties(wine.cleanup PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endif()

# Base port of the next PC/SC test: every test gets its own block of 10 ports, so they can run
# in parallel (with-pcsc.sh takes another free block when one of these is in use). Native and Windows trees use separate ranges, all below 32768: the kernel hands
# out the ports above (32768-60999) to outgoing connections, and one of those could hold a port
# that vpcd must bind.
function(selvat_next_port out)
  get_property(n GLOBAL PROPERTY SELVAT_NEXT_PORT)
  math(EXPR next "${n} + 1")
  set_property(GLOBAL PROPERTY SELVAT_NEXT_PORT ${next})
  if(WIN32)
    set(base 28000)
  elseif(SELVAT_SANITIZE)
    set(base 26000)
  else()
    set(base 24000)
  endif()
  math(EXPR port "${base} + ${SELVAT_PORT_OFFSET} + ${n} * 10")
  set(${out} ${port} PARENT_SCOPE)
endfunction()

# The command that runs a test program: on Wine for the Windows tree, wrapped in the PC/SC stack
# when asked.
function(selvat_test_command out target)
  cmake_parse_arguments(T "PCSC;NO_SERVICE" "READERS" "" ${ARGN})
  set(cmd)
  if(T_PCSC)
    if(NOT DEFINED T_READERS)
      set(T_READERS 1)
    endif()
    selvat_next_port(port)
    set(cmd ${SELVAT_STACK_DIR}/with-pcsc.sh --bin ${SELVAT_NATIVE_BIN} --port ${port}
            --readers ${T_READERS})
    if(T_NO_SERVICE)
      list(APPEND cmd --no-service)
    endif()
    list(APPEND cmd --)
  endif()
  if(WIN32)
    list(APPEND cmd ${SELVAT_STACK_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
  endif()
  list(APPEND cmd $<TARGET_FILE:${target}>)
  set(${out} ${cmd} PARENT_SCOPE)
endfunction()

# The stack keywords of a call whose arguments were parsed with the prefix T, formed again to be
# handed on.
macro(selvat_stack_keywords out)
  set(${out})
  foreach(flag PCSC NO_SERVICE)
    if(T_${flag})
      list(APPEND ${out} ${flag})
    endif()
  endforeach()
  foreach(key READERS TIMEOUT)
    if(DEFINED T_${key})
      list(APPEND ${out} ${key} ${T_${key}})
    endif()
  endforeach()
endmacro()

# One run of an existing test program, under the stack configuration given.
#   selvat_add_test_run(NAME <test> PROGRAM <target> [PCSC] [READERS <n>] [NO_SERVICE]
#                       [TIMEOUT <s>] [ARGS <args...>])
function(selvat_add_test_run)
  cmake_parse_arguments(T "PCSC;NO_SERVICE" "NAME;PROGRAM;READERS;TIMEOUT" "ARGS" ${ARGN})
  if(NOT SELVAT_TESTS)
    return()
  endif()
  selvat_stack_keywords(pass)
  selvat_test_command(cmd ${T_PROGRAM} ${pass})
  add_test(NAME ${T_NAME} COMMAND ${cmd} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(WIN32)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

function(selvat_add_test_program)
  cmake_parse_arguments(T "PCSC;NO_SERVICE;NO_GTEST_MAIN" "NAME;READERS;TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT SELVAT_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_NO_GTEST_MAIN)
    target_link_libraries(${T_NAME} PRIVATE gtest ${T_LIBS})
  else()
    target_link_libraries(${T_NAME} PRIVATE gtest gtest_main ${T_LIBS})
  endif()
  selvat_stack_keywords(pass)
  selvat_add_test_run(NAME ${T_NAME} PROGRAM ${T_NAME} ${pass} ARGS ${T_ARGS})
endfunction()
