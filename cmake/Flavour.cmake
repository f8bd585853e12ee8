# Per-flavour compiler settings and the helpers every folder uses to declare
# libraries, tests, fuzzers and benchmarks.

set(VH_ROOT ${CMAKE_SOURCE_DIR})

if(VH_FLAVOUR STREQUAL "host")
  set(VH_HOST TRUE)
elseif(VH_FLAVOUR STREQUAL "driver")
  set(VH_DRIVER TRUE)
elseif(VH_FLAVOUR STREQUAL "win32")
  set(VH_WIN32 TRUE)
else()
  message(FATAL_ERROR "unknown VH_FLAVOUR '${VH_FLAVOUR}'")
endif()

# Line tables only (-g1) in the host and Windows builds: sanitizer reports
# and backtraces keep their files and lines, while compiling and linking
# (above all the statically linked Windows test programs) cost much less
# than with full debug information. VH_FULL_DEBUG_INFO=ON brings back -g
# (locals and types for a debugger). The driver image keeps -g.
option(VH_FULL_DEBUG_INFO "Full debug information (-g) in RelWithDebInfo builds" OFF)

# Replaces the whole flag FROM by TO in the C and C++ RelWithDebInfo flags.
macro(_vh_replace_build_flag from to)
  foreach(lang C CXX)
    string(REGEX REPLACE "(^| )${from}( |$)" "\\1${to}\\2" CMAKE_${lang}_FLAGS_RELWITHDEBINFO
           "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endmacro()

if(NOT VH_DRIVER AND NOT VH_FULL_DEBUG_INFO)
  _vh_replace_build_flag(-g -g1)
endif()

set(VH_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Wpointer-arith -Wformat=2 -Wimplicit-fallthrough)

if(VH_HOST)
  # Sanitised builds compile at -O1, the level the sanitizers are made for:
  # a third less compile time than -O2 under ASan and UBSan, and the reports
  # keep their lines.
  if(VH_SANITIZE OR VH_FUZZ OR VH_TSAN)
    _vh_replace_build_flag(-O2 -O1)
  endif()
  if(VH_SANITIZE OR VH_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(VH_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  if(VH_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  endif()
endif()

if(VH_WIN32)
  # Wine must find no mingw run-time DLLs beside the executables.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                          _WIN32_WINNT=0x0601)
  # 32-bit code computes in SSE2, as x86-64 does and as 32-bit Windows
  # compilers emit by default: x87's 80-bit intermediates round the scene's
  # float geometry otherwise (a 40-pixel effect image came out 39 wide, a
  # pie's end point off its axis).
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    add_compile_options(-msse2 -mfpmath=sse)
  endif()
endif()

# LLD links where the compiler can reach it (scripts/bootstrap.sh installs it
# and, for the cross compilers, the name they look for). The statically
# linked Windows test programs take 3-4 s each in the GNU linker and a tenth
# of that in LLD: a hundred and twenty of them were a sixth of a two-core
# build. The check asks the compiler driver itself which linker answers, so
# a machine without LLD quietly keeps the default one.
option(VH_USE_LLD "Link with LLD when the compiler can use it" ON)
if(VH_USE_LLD AND NOT VH_DRIVER)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -fuse-ld=lld -Wl,--version
                  OUTPUT_VARIABLE _vh_ld_version ERROR_VARIABLE _vh_ld_version
                  RESULT_VARIABLE _vh_ld_rc)
  if(_vh_ld_version MATCHES "LLD [0-9]")
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "LLD not reachable from ${CMAKE_CXX_COMPILER}: the default linker links")
  endif()
endif()

# GoogleTest from Debian's source package, built per flavour with the
# flavour's own flags (sanitizers included).
if((VH_HOST OR VH_WIN32) AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # No test uses the mocking library: it is not built.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  # Its speed does not matter; its build time does (the largest single file).
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -O0)
  endforeach()
endif()

function(vh_warnings target)
  target_compile_options(${target} PRIVATE ${VH_WARNINGS})
  if(VH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

option(VH_UNITY_TESTS "Compile each test program as one unity file" ON)

# vh_test_support([UNOPTIMISED] target ...): libraries only the test
# programs link and programs run by hand. A build without test programs
# leaves them out. UNOPTIMISED: test code whose speed does not matter,
# compiled as the test programs are.
function(vh_test_support)
  cmake_parse_arguments(S "UNOPTIMISED" "" "" ${ARGN})
  if(NOT VH_BUILD_TESTS)
    set_target_properties(${S_UNPARSED_ARGUMENTS} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  if(S_UNOPTIMISED)
    foreach(t ${S_UNPARSED_ARGUMENTS})
      target_compile_options(${t} PRIVATE -O0)
    endforeach()
  endif()
endfunction()

# vh_add_test(name SOURCES a.cpp ... [LIBS x y] [LABELS l] [TIMEOUT s] [DESKTOP])
# Host: a native GoogleTest program. Win32: the same program run under Wine
# through the wine session fixture (fresh prefix, Xvfb). DESKTOP: the
# program uses the shared desktop without linking the Win32 libraries (it
# starts the manager's programs).
function(vh_add_test name)
  cmake_parse_arguments(T "DESKTOP" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(VH_DRIVER OR VH_FUZZ OR NOT VH_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  vh_warnings(${name})
  # Test programs do little work of their own (the libraries they test keep
  # the build's optimisation) and compile five times faster unoptimised;
  # the engine's model and crash sweeps wait on their disk, not on the
  # test's own comparisons.
  target_compile_options(${name} PRIVATE -O0)
  # One translation unit per program: its files share one parse of
  # GoogleTest and of the headers under test.
  if(VH_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(VH_WIN32)
    add_test(NAME ${name}
             COMMAND ${VH_ROOT}/scripts/wine-session.sh run ${CMAKE_BINARY_DIR}
                     $<TARGET_FILE:${name}>)
    # The session runs every program under the build's waiter
    # (tools/exitwait): a test built alone brings it along.
    add_dependencies(${name} exitwait)
    # A program that dies mid-run under Wine can still exit 0: only
    # GoogleTest's closing summary with no failure counts as a pass.
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
                         PASS_REGULAR_EXPRESSION "\\[  PASSED  \\]"
                         FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    # The manager's Win32 programs share one Wine desktop: windows found by
    # title, the clipboard, focus. They take turns; portable programs (the
    # ones the host builds too) and the engine's run beside them. Whether a
    # program reaches the desktop is known once its folder has declared the
    # libraries it links. A program that starts Wine processes itself names
    # DESKTOP: while it does, the others' real input goes astray.
    if(T_DESKTOP)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_desktop)
    elseif(CMAKE_CURRENT_SOURCE_DIR MATCHES "/manager/")
      # A deferred call reads its arguments when it runs: the name goes in
      # as written now.
      cmake_language(EVAL CODE "cmake_language(DEFER CALL _vh_lock_desktop_if_win32 [[${name}]])")
    endif()
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# Every target in TARGET's link closure, into OUT.
function(_vh_link_closure target out)
  set(seen ${${out}})
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(NOT TARGET ${t})
      continue()
    endif()
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${prop})
      foreach(lib IN LISTS libs)
        # $<LINK_ONLY:x> and the like name x.
        string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" lib "${lib}")
        if(lib AND NOT lib MATCHES "-NOTFOUND$" AND NOT lib MATCHES "^\\$<")
          list(APPEND todo ${lib})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A test program that links the class library's Win32 part (or user32
# itself) makes windows, menus, focus or clipboard traffic: it holds the
# shared desktop while it runs.
function(_vh_lock_desktop_if_win32 name)
  set(closure)
  _vh_link_closure(${name} closure)
  if("vh_classlib_win32" IN_LIST closure OR "user32" IN_LIST closure)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_desktop)
  endif()
endfunction()

# The fuzz build compiles only what its fuzz targets need.
if(VH_FUZZ AND NOT TARGET vh_fuzzers)
  add_custom_target(vh_fuzzers)
endif()

# vh_add_fuzzer(name SOURCES a.cpp ... [LIBS x] [CORPUS dir] [MAX_LEN bytes])
# The sources define LLVMFuzzerTestOneInput. With VH_FUZZ a libFuzzer binary
# is built; otherwise a replay program that runs the corpus once as a test, so
# the harness itself stays compiled and exercised on every flavour.
function(vh_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(VH_DRIVER)
    return()
  endif()
  if(VH_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_compile_definitions(${name} PRIVATE VH_LIBFUZZER=1)
    add_dependencies(vh_fuzzers ${name})
    # libFuzzer grows the first corpus folder; keep the seeds read-only.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${work})
    # Without MAX_LEN libFuzzer grows inputs no longer than the largest seed.
    set(max_len)
    if(F_MAX_LEN)
      set(max_len -max_len=${F_MAX_LEN})
    endif()
    add_test(NAME ${name}
             COMMAND ${name} -max_total_time=${VH_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                     ${max_len} ${work} ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  elseif(VH_BUILD_TESTS)
    add_executable(${name}_replay ${F_SOURCES} ${VH_ROOT}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    vh_warnings(${name}_replay)
    if(F_CORPUS)
      if(VH_WIN32)
        add_test(NAME ${name}_replay
                 COMMAND ${VH_ROOT}/scripts/wine-session.sh run ${CMAKE_BINARY_DIR}
                         $<TARGET_FILE:${name}_replay> ${F_CORPUS})
        add_dependencies(${name}_replay exitwait)
        set_tests_properties(${name}_replay PROPERTIES FIXTURES_REQUIRED wine)
      else()
        add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
      endif()
    endif()
  endif()
endfunction()

# vh_add_benchmark(name SOURCES a.cpp ... [LIBS x]): a program that prints
# ratios measured side by side in one run. Never a test.
function(vh_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VH_HOST OR VH_FUZZ)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  vh_warnings(${name})
endfunction()

if(VH_WIN32)
  add_test(NAME wine_session_start
           COMMAND ${VH_ROOT}/scripts/wine-session.sh start ${CMAKE_BINARY_DIR})
  add_test(NAME wine_session_stop
           COMMAND ${VH_ROOT}/scripts/wine-session.sh stop ${CMAKE_BINARY_DIR})
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120)
endif()

# Build-time host programs (the form converter in tools/) for the win32
# flavour, which cannot build them itself: scripts/build.sh builds the host
# flavour first and points here.
set(VH_HOST_TOOLS_DIR "${VH_ROOT}/build/host/tools" CACHE PATH "Folder of the host build's tools")
