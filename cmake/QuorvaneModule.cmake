# qv_register_tests(<test binary>)
#
# On Linux every test case is its own CTest test. A Windows test binary runs under
# Wine, where starting a process costs far more than a test case, so it is one CTest
# test that runs all of its cases.
function(qv_register_tests target)
  target_compile_definitions(${target} PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# qv_module(<name> [DIR <dir>] [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#           [TEST_DEPS <targets>...] [EXCLUDE <regex>...] [SOURCES <files>...]
#           [TEST_SOURCES <files>...])
#
# One folder, one static library: every .cpp below the folder except *_test.cpp,
# *_fuzz.cpp and *_bench.cpp and those matching EXCLUDE, plus SOURCES (files of
# other folders, such as another OS's twin of a file). Its *_test.cpp files and
# TEST_SOURCES form one test binary registered with CTest; each *_fuzz.cpp becomes
# a libFuzzer target when QV_BUILD_FUZZ is on. Tests of what only one OS does are
# named *_linux_test.cpp or *_windows_test.cpp and built for that OS alone.
function(qv_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE;SOURCES;TEST_SOURCES" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  if(WIN32)
    set(other_os linux)
  else()
    set(other_os windows)
  endif()
  set(lib_sources "")
  set(test_sources "")
  set(fuzz_sources "")
  foreach(src IN LISTS all_sources)
    set(skip FALSE)
    foreach(pattern IN LISTS M_EXCLUDE)
      if(src MATCHES "${pattern}")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
    elseif(src MATCHES "_${other_os}_test\\.cpp$")
    elseif(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${src})
    elseif(src MATCHES "_bench\\.cpp$")
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  list(APPEND lib_sources ${M_SOURCES})
  list(APPEND test_sources ${M_TEST_SOURCES})

  add_library(qv_${name} STATIC ${lib_sources})
  target_include_directories(qv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qv_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})

  if(QV_BUILD_TESTS AND test_sources)
    add_executable(qv_${name}_tests ${test_sources})
    target_link_libraries(qv_${name}_tests PRIVATE qv_${name} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    qv_register_tests(qv_${name}_tests)
  endif()

  if(QV_BUILD_FUZZ)
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(fuzz_name ${src} NAME_WE)
      add_executable(${fuzz_name} ${src})
      target_link_libraries(${fuzz_name} PRIVATE qv_${name} ${M_TEST_DEPS})
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
endfunction()
