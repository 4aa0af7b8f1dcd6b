# Linux: our own readers in place of the Windows services, a library and the
# command-line tool.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

set(TOLMARK_NATIVE_SOURCES
  src/platform/native/native_platform.cpp
  src/platform/native/runtime_reader.cpp
  src/platform/native/version_resource.cpp
  src/platform/native/signature_reader.cpp
  src/platform/native/name_text.cpp
  src/platform/native/locale_time.cpp
  src/plugin/shipped_report.cpp)
add_library(tolmark_platform_native STATIC ${TOLMARK_NATIVE_SOURCES})
target_link_libraries(tolmark_platform_native PUBLIC tolmark_core OpenSSL::Crypto)

# The shared library: the core and the native platform, built once more as
# position-independent code of its own.
add_library(tolmark_lib SHARED ${TOLMARK_CORE_SOURCES} ${TOLMARK_NATIVE_SOURCES})
target_link_libraries(tolmark_lib PRIVATE OpenSSL::Crypto)
target_include_directories(tolmark_lib PUBLIC include PRIVATE src)
set_target_properties(tolmark_lib PROPERTIES OUTPUT_NAME tolmark
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

find_package(nlohmann_json 3 REQUIRED)
add_executable(tolmark tools/tolmark/main.cpp tools/tolmark/report_view.cpp)
target_link_libraries(tolmark PRIVATE tolmark_lib nlohmann_json::nlohmann_json)
target_compile_definitions(tolmark PRIVATE TOLMARK_VERSION="${PROJECT_VERSION}")
target_include_directories(tolmark PRIVATE src)

if(TOLMARK_WINDOWS)
  find_program(TOLMARK_MINGW_CXX i686-w64-mingw32-g++)
  if(TOLMARK_MINGW_CXX)
    include(ExternalProject)
    set(TOLMARK_WIN32_DIR ${CMAKE_BINARY_DIR}/win32)
    ExternalProject_Add(tolmark_win32
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${TOLMARK_WIN32_DIR}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DTOLMARK_WERROR=${TOLMARK_WERROR}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD ON)
  else()
    message(WARNING "i686-w64-mingw32-g++ not found: the DLL is not built")
    set(TOLMARK_WINDOWS OFF)
  endif()
endif()

if(TOLMARK_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
