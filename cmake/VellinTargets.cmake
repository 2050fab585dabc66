# vellin_library(NAME DIR DEPS...): one library per folder, sources found by glob so a folder can
# grow without touching this file. A folder with no sources yet becomes an interface target.
# Sources compile in batches of 8 (one translation unit each), so the headers they share are parsed
# once a batch: names local to a source file must differ from those of the folder's other files.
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
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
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
# CTest runs the program in shards of about VELLIN_TESTS_PER_SHARD tests, each shard one process:
# starting a process (and the renderer in it) for every single test cost far more than the tests.
# A single test runs with the program's own filter, e.g. tests/Utils_tests --gtest_filter='Log*'.
function(vellin_test_folder dir)
  cmake_parse_arguments(ARG "" "" "LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" exe "${dir}_tests")
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)

  set(count 0)
  foreach(src ${sources})
    file(STRINGS ${src} tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH tests n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  math(EXPR shards "(${count} + ${VELLIN_TESTS_PER_SHARD} - 1) / ${VELLIN_TESTS_PER_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  if(ARG_ENVIRONMENT)
    string(PREPEND ARG_ENVIRONMENT ";")
  endif()
  set(launcher)
  if(VELLIN_SANITIZE)
    # Only LeakSanitizer's own crash at exit earns a second run (tests/sanitizer_retry.sh).
    set(launcher ${CMAKE_SOURCE_DIR}/tests/sanitizer_retry.sh ${CMAKE_BINARY_DIR}/sanitizer-retries.log)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(name ${exe}.${number}of${shards})
    add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${exe}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}${ARG_ENVIRONMENT}")
  endforeach()
endfunction()
