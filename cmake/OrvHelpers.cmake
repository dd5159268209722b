# Small helpers so every area declares tests, fuzz targets, benchmarks and tools the same way.

# The test sources all start with the GoogleTest and GoogleMock headers, whose
# parsing is about a second of every test file's compile: parse them once into
# a precompiled header that every test target reuses. Off under a compiler
# launcher (ccache does not cache files built on a precompiled header unless
# told to be sloppy about it), so developers' cached builds keep caching.
set(ORV_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <array> <cstdint> <cstring> <functional> <map> <memory> <set>
  <string> <string_view> <unordered_map> <utility> <vector>)
function(orv_test_pch name)
  if(CMAKE_CXX_COMPILER_LAUNCHER OR NOT ORV_TEST_PCH)
    return()
  endif()
  if(NOT TARGET orv_test_pch)
    # An executable like every test target (same flags, -fPIE included), so
    # its header can be reused; it holds no test and is not run.
    set(source ${PROJECT_BINARY_DIR}/orv_test_pch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Carries the unit tests' shared precompiled header.\n")
    add_executable(orv_test_pch ${source})
    target_link_libraries(orv_test_pch PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(orv_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(orv_test_pch PRIVATE $<$<CONFIG:Debug>:-O0>)
    target_precompile_headers(orv_test_pch PRIVATE ${ORV_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${name} REUSE_FROM orv_test_pch)
endfunction()

# orv_add_test(NAME SOURCES a.cpp b.cpp LIBS x y)
function(orv_add_test name)
  if(NOT ORV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Test sources are mostly assertion macros: optimising them costs far more
  # build time than it saves at run time (the code under test keeps its level).
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  orv_test_pch(${name})
  # Batches of test files compile as one: the files share their headers and
  # the template code GoogleTest expands, about a third of the separate build.
  # The names a test file keeps to itself (anonymous namespace) must differ
  # from those of the other files of its target.
  if(ORV_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ORV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORV_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# orv_add_fuzzer(NAME SOURCES f.cpp LIBS x y CORPUS dir RUNS n [MAX_LEN bytes] [DICT file]
#                [TIMEOUT seconds] [MAX_TIME seconds])
# Registers a bounded CTest run over the seed corpus. TIMEOUT bounds one input
# (10 s unless given): a hang fails either way. MAX_TIME bounds the whole run
# (120 s unless given).
function(orv_add_fuzzer name)
  if(NOT ORV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;RUNS;MAX_LEN;DICT;TIMEOUT;MAX_TIME" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 10)
  endif()
  if(NOT F_MAX_TIME)
    set(F_MAX_TIME 120)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  file(MAKE_DIRECTORY ${work})
  # A fixed seed keeps a CI run reproducible; -DORV_FUZZ_SEED=0 lets libFuzzer pick one for exploring.
  set(options -runs=${F_RUNS} -max_total_time=${F_MAX_TIME} -timeout=${F_TIMEOUT} -rss_limit_mb=2048)
  if(NOT ORV_FUZZ_SEED EQUAL 0)
    list(APPEND options -seed=${ORV_FUZZ_SEED})
  endif()
  if(F_MAX_LEN)
    list(APPEND options -max_len=${F_MAX_LEN})
  endif()
  if(F_DICT)
    list(APPEND options -dict=${F_DICT})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${options} ${work} ${F_CORPUS})
endfunction()

# orv_add_bench(NAME SOURCES b.cpp LIBS x y)
function(orv_add_bench name)
  if(NOT ORV_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# orv_add_library(NAME SOURCES ... LIBS ...): an internal static library of one area.
function(orv_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(L_LIBS)
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORV_GL_LIBS ${name})
endfunction()

# orv_add_tool(NAME SOURCES ... LIBS ...): a command-line tool in build/bin.
function(orv_add_tool name)
  if(ORV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(X "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${X_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(X_LIBS)
    target_link_libraries(${name} PRIVATE ${X_LIBS})
  endif()
endfunction()
