# Sources compile in batches (one translation unit for several files), so the headers they share are
# parsed once a batch. The two builds batch differently (scripts/build.sh), so that which files fall
# together changes; names local to a source file must differ from those of its target's other files.
set(VELLIN_UNITY_BATCH_SIZE 8 CACHE STRING "Sources of a library in one translation unit")
set(VELLIN_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Sources of a test program in one translation unit")

# vellin_batch_check(TARGET): an unbuilt twin of the target that parses all of its C++ sources as one
# batch (-fsyntax-only), under the target batch_check: a file-local name that two files of the
# target share fails there, however the builds batch them. Its twin under alone_check parses each
# source on its own: a source that uses what only a neighbour in its batch included fails there.
# Made at the end of the calling folder, so that they see the target's whole settings.
function(vellin_batch_check target)
  # The name now: a deferred call would expand its arguments only when it runs.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _vellin_batch_check [[${target}]])")
endfunction()

function(_vellin_batch_check target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(cxx)
  foreach(src ${sources})
    if(src MATCHES "\\.(cpp|cc)$")
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
      list(APPEND cxx ${src})
    endif()
  endforeach()
  if(NOT cxx)
    return()
  endif()
  _vellin_syntax_check(${target} batch_check ON "${cxx}")
  _vellin_syntax_check(${target} alone_check OFF "${cxx}")
endfunction()

# An unbuilt twin of the target under the umbrella target: its sources parsed (-fsyntax-only) as one
# batch (unity ON) or each on its own (unity OFF).
function(_vellin_syntax_check target umbrella unity cxx)
  if(NOT TARGET ${umbrella})
    add_custom_target(${umbrella})
  endif()
  set(check ${target}_${umbrella})
  add_library(${check} OBJECT EXCLUDE_FROM_ALL ${cxx})
  set_target_properties(${check} PROPERTIES UNITY_BUILD ${unity} UNITY_BUILD_BATCH_SIZE 0)
  target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS> -fsyntax-only)
  target_link_libraries(${check} PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
  add_dependencies(${umbrella} ${check})
endfunction()

# vellin_library(NAME DIR DEPS...): one library per folder, sources found by glob so a folder can
# grow without touching this file. A folder with no sources yet becomes an interface target.
# NO_UNITY compiles each file on its own.
function(vellin_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS;PRIVATE_DEPS;INCLUDES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(NOT ARG_NO_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELLIN_UNITY_BATCH_SIZE})
      vellin_batch_check(${name})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_INCLUDES})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vellin_add_sources(TARGET DIR dir INCLUDES...): a folder that shares a library target made
# elsewhere (a cycle of classes across folders) adds its sources and its headers to that target.
function(vellin_add_sources target)
  cmake_parse_arguments(ARG "" "DIR" "INCLUDES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c ${ARG_DIR}/*.cc)
  target_sources(${target} PRIVATE ${sources})
  target_include_directories(${target} PUBLIC ${ARG_DIR} ${ARG_INCLUDES})
endfunction()

# vellin_test_folder(DIR LIBS...): every *_test.cpp below DIR becomes part of one test program
# named after the folder. The program's sources compile in batches (one translation unit for several
# files), so the test framework's and the engine's headers are parsed once a batch.
# CTest runs the program in shards of about VELLIN_TESTS_PER_SHARD tests (TESTS_PER_SHARD for this
# program), each shard one process: starting a process (and the renderer in it) for every single
# test cost far more than the tests. SECONDS is about how long the whole program's tests take in the
# sanitizer build on one quiet core (measured): each shard's share of it is its COST, and CTest
# starts the costliest first, so that two long shards do not come last and leave a core idle.
# Once a build folder ran its tests, CTest's own measurements take over.
# A single test runs with the program's own filter, e.g. tests/Utils_tests --gtest_filter='Log*'.
function(vellin_test_folder dir)
  cmake_parse_arguments(ARG "" "SECONDS;TESTS_PER_SHARD" "LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" exe "${dir}_tests")
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELLIN_TEST_UNITY_BATCH_SIZE})
  vellin_batch_check(${exe})
  # In a batch every test file but the first is an included file to the compiler, which then takes
  # a TEST_F over a fixture of an unnamed namespace for a header's type leaking out of its file.
  # Test code compiles unoptimised in every build: it drives and checks the libraries, which keep
  # the build's optimisation, and an optimised batch of tests took several times as long to compile.
  target_compile_options(${exe} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage> -O0)

  set(count 0)
  foreach(src ${sources})
    file(STRINGS ${src} tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH tests n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  set(per_shard ${VELLIN_TESTS_PER_SHARD})
  if(ARG_TESTS_PER_SHARD)
    set(per_shard ${ARG_TESTS_PER_SHARD})
  endif()
  math(EXPR shards "(${count} + ${per_shard} - 1) / ${per_shard}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  if(ARG_ENVIRONMENT)
    string(PREPEND ARG_ENVIRONMENT ";")
  endif()
  # A misuse GLib or GStreamer reported in the program or a process it started fails the run
  # (tests/glib_lines_check.sh).
  set(launcher ${CMAKE_SOURCE_DIR}/tests/glib_lines_check.sh)
  if(VELLIN_SANITIZE)
    # Only LeakSanitizer's own crash at exit earns a second run (tests/sanitizer_retry.sh).
    list(APPEND launcher ${CMAKE_SOURCE_DIR}/tests/sanitizer_retry.sh ${CMAKE_BINARY_DIR}/sanitizer-retries.log)
  endif()
  set(cost 0)
  if(ARG_SECONDS)
    math(EXPR cost "${ARG_SECONDS} / ${shards}")
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(name ${exe}.${number}of${shards})
    add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${exe}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500 COST ${cost}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}${ARG_ENVIRONMENT}")
  endforeach()
endfunction()
