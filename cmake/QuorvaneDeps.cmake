# Every outside library comes from Debian's packages (scripts/install-deps). The
# Windows build takes what Windows itself offers instead of libcurl, OpenSSL, ICU,
# libpng and libmagic, and the rest from the MinGW builds of scripts/mingw-libs.
find_package(Threads REQUIRED)

if(WIN32)
  if(NOT QV_MINGW_PREFIX OR NOT EXISTS ${QV_MINGW_PREFIX}/VERSIONS)
    message(FATAL_ERROR "QV_MINGW_PREFIX must name the libraries scripts/mingw-libs built (make windows passes it)")
  endif()
  # Header-only there: nlohmann-json and fmt.
  add_library(qv_dep_json INTERFACE)
  target_include_directories(qv_dep_json SYSTEM INTERFACE ${QV_MINGW_PREFIX}/include)
  add_library(qv_dep_fmt INTERFACE)
  target_include_directories(qv_dep_fmt SYSTEM INTERFACE ${QV_MINGW_PREFIX}/include)
  target_compile_definitions(qv_dep_fmt INTERFACE FMT_HEADER_ONLY)

  add_library(qv_dep_sqlite STATIC IMPORTED)
  set_target_properties(qv_dep_sqlite PROPERTIES IMPORTED_LOCATION ${QV_MINGW_PREFIX}/lib/libsqlite3.a
                                                 INTERFACE_INCLUDE_DIRECTORIES ${QV_MINGW_PREFIX}/include)
  find_package(re2 REQUIRED CONFIG)
  add_library(qv_dep_re2 INTERFACE)
  target_link_libraries(qv_dep_re2 INTERFACE re2::re2)

  # The whole single header; it needs Winsock.
  add_library(qv_dep_httplib INTERFACE)
  target_include_directories(qv_dep_httplib SYSTEM INTERFACE ${QV_MINGW_PREFIX}/include)
  target_link_libraries(qv_dep_httplib INTERFACE ws2_32 crypt32)

  # Replaced by the Windows twins that link system libraries of their own.
  foreach(dep curl crypto icu png magic)
    add_library(qv_dep_${dep} INTERFACE)
  endforeach()
else()
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  find_package(ICU REQUIRED COMPONENTS uc i18n)
  # Debian's cpp-httplib is a compiled library found through pkg-config.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)

  # One name per library for both builds.
  foreach(pair "json;nlohmann_json::nlohmann_json" "fmt;fmt::fmt" "sqlite;SQLite::SQLite3" "re2;PkgConfig::RE2"
               "httplib;PkgConfig::HTTPLIB" "curl;CURL::libcurl" "crypto;OpenSSL::SSL;OpenSSL::Crypto"
               "icu;ICU::uc;ICU::i18n")
    list(POP_FRONT pair dep)
    add_library(qv_dep_${dep} INTERFACE)
    target_link_libraries(qv_dep_${dep} INTERFACE ${pair})
  endforeach()
endif()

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
if(NOT WIN32)
  pkg_check_modules(JEMALLOC IMPORTED_TARGET jemalloc)
endif()
function(qv_use_program_allocator target)
  if(TARGET PkgConfig::JEMALLOC AND NOT QV_SANITIZE AND NOT QV_BUILD_FUZZ)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/heap_settings.cpp)
    target_link_libraries(${target} PRIVATE PkgConfig::JEMALLOC)
  endif()
endfunction()
