# Every outside library comes from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_package(ICU REQUIRED COMPONENTS uc i18n)
if(QV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The allocator of the program and of the benchmarks that time what the program
# does: jemalloc with the settings of src/heap_settings.cpp. Sanitizer builds keep
# the sanitizers' own allocator.
pkg_check_modules(JEMALLOC IMPORTED_TARGET jemalloc)
function(qv_use_program_allocator target)
  if(TARGET PkgConfig::JEMALLOC AND NOT QV_SANITIZE AND NOT QV_BUILD_FUZZ)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/heap_settings.cpp)
    target_link_libraries(${target} PRIVATE PkgConfig::JEMALLOC)
  endif()
endfunction()
