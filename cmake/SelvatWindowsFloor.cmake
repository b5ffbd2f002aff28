# Windows XP SP3 is the floor of every Windows deliverable: the host run time runs there, and
# XP's loader refuses a whole file when one imported function is missing.
#
# How the Windows tree holds that floor (nothing to do for a new deliverable):
#   - The tree's compiler is mingw-w64's win32 thread model (cmake/toolchain-mingw-i686.cmake).
#     Its run time threads through plain Win32 calls that XP has; the posix model's run time
#     carries the static libwinpthread, which imports GetTickCount64 (Vista and later). The win32
#     model has no std::thread, std::mutex or std::condition_variable, so code that would need
#     them does not compile; std::chrono's clocks there read GetSystemTimeAsFileTime.
#   - Every target is compiled with _WIN32_WINNT=0x0501 and WINVER=0x0501: mingw-w64's headers
#     then declare no function newer than XP, so a call to one does not compile.
#   - Executables and DLLs are linked with OS and subsystem version 4.0 in their PE header (what
#     ld gives by default, pinned here): XP loads them, and so does Windows 2000.
#   - tests/stack/pe-check.sh checks every deliverable it is given for exactly that (header
#     versions, system DLLs of XP, no imported name newer than XP).
#
# The test side keeps the posix model (googletest needs std::mutex; tests may start threads):
# selvat_apply_thread_models(), called once at the end of the top-level CMakeLists.txt, walks
# every target of the tree and hands the compile and the link of these to the posix model's
# compiler (cmake/posix-model.sh as compiler and linker launcher):
#   - every target defined under tests/ or outside the source tree (googletest);
#   - every target that links gtest or gtest_main itself (test programs beside their code);
#   - a target marked with selvat_posix_thread_model(<target>): a test helper elsewhere that
#     needs std::thread. Never a deliverable: a deliverable stays on the win32 model.
# Everything else (deliverables, their libraries, the tools) is built with the win32 model. A
# product library that a test program links is one compiled object code in both: the two models
# share the compiler, the exception model (DWARF-2) and the C++ library's ABI.
#
# A new deliverable opts in by being an ordinary target outside tests/ (add_library SHARED or
# add_executable): it gets all of the above. Its pe-check line goes into tests/CMakeLists.txt.

set(SELVAT_WINDOWS_FLOOR 0x0501)
if(WIN32)
  add_compile_definitions(_WIN32_WINNT=${SELVAT_WINDOWS_FLOOR} WINVER=${SELVAT_WINDOWS_FLOOR})
  add_link_options(LINKER:--major-os-version,4,--minor-os-version,0
                   LINKER:--major-subsystem-version,4,--minor-subsystem-version,0)
endif()

# selvat_posix_thread_model(<target>): build <target> with the posix thread model (test side).
function(selvat_posix_thread_model target)
  set_property(TARGET ${target} PROPERTY SELVAT_THREAD_MODEL posix)
endfunction()

function(_selvat_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _selvat_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(selvat_apply_thread_models)
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER MATCHES "-win32$")
    # A tree configured before the toolchain file named the win32 model keeps its compiler.
    message(FATAL_ERROR "the Windows tree needs the win32 thread model compiler, not "
            "${CMAKE_CXX_COMPILER}: configure this tree afresh (cmake --preset win32 --fresh)")
  endif()
  set(launcher ${CMAKE_SOURCE_DIR}/cmake/posix-model.sh)
  _selvat_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(model ${t} SELVAT_THREAD_MODEL)
    if(NOT model)
      get_target_property(dir ${t} SOURCE_DIR)
      get_target_property(libs ${t} LINK_LIBRARIES)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
      if(rel MATCHES "^tests(/|$)" OR rel MATCHES "^\\.\\./" OR IS_ABSOLUTE "${rel}"
         OR "gtest" IN_LIST libs OR "gtest_main" IN_LIST libs)
        set(model posix)
      else()
        set(model win32)
      endif()
      set_property(TARGET ${t} PROPERTY SELVAT_THREAD_MODEL ${model})
    endif()
    if(model STREQUAL "posix")
      set_target_properties(${t} PROPERTIES
        C_COMPILER_LAUNCHER ${launcher} CXX_COMPILER_LAUNCHER ${launcher}
        C_LINKER_LAUNCHER ${launcher} CXX_LINKER_LAUNCHER ${launcher})
    endif()
  endforeach()
endfunction()
