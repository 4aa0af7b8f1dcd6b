# Linux: our own readers in place of the Windows services, a library and the
# command-line tool. The report reads the signed message with our own DER
# reader and needs no libcrypto; only the tool's --verify does.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

set(TOLMARK_NATIVE_SOURCES
  src/platform/native/native_platform.cpp
  src/platform/native/runtime_reader.cpp
  src/platform/native/signature_reader.cpp
  src/platform/native/name_text.cpp
  src/platform/native/locale_time.cpp)
add_library(tolmark_platform_native OBJECT ${TOLMARK_NATIVE_SOURCES} src/lib/library.cpp src/lib/report_view.cpp
  src/lib/c_api.cpp src/lib/verify_client.cpp)
target_link_libraries(tolmark_platform_native PUBLIC tolmark_core)
set_source_files_properties(src/lib/c_api.cpp PROPERTIES
  COMPILE_DEFINITIONS TOLMARK_VERSION="${PROJECT_VERSION}")
set_target_properties(tolmark_platform_native PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
set(tolmark_objects $<TARGET_OBJECTS:tolmark_core> $<TARGET_OBJECTS:tolmark_platform_native>)

# The shared library exports the public API alone; the static one, built from
# the same objects, serves the tests, the benchmarks and the fuzzers, which
# reach inside.
add_library(tolmark_lib SHARED ${tolmark_objects})
target_link_libraries(tolmark_lib PRIVATE ${CMAKE_DL_LIBS})
include(GNUInstallDirs)
target_include_directories(tolmark_lib PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(tolmark_lib PROPERTIES OUTPUT_NAME tolmark
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_options(tolmark_lib PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/packaging/libtolmark.map)
set_target_properties(tolmark_lib PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/libtolmark.map)
add_library(tolmark_static STATIC ${tolmark_objects})
target_link_libraries(tolmark_static PUBLIC ${CMAKE_DL_LIBS})
target_include_directories(tolmark_static PUBLIC src include)
set_target_properties(tolmark_static PROPERTIES OUTPUT_NAME tolmark)

find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)  # --verify's JSON
add_executable(tolmark tools/tolmark/main.cpp tools/tolmark/names.cpp
  tools/tolmark/inputs.cpp tools/tolmark/render.cpp tools/tolmark/ordered_pool.cpp
  tools/tolmark/job_count.cpp)
target_link_libraries(tolmark PRIVATE tolmark_lib Threads::Threads)
# The parser's options, --help and the shells' completions, from one table.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TOLMARK_OPTIONS_OUT ${CMAKE_BINARY_DIR}/options)
add_custom_command(
  OUTPUT ${TOLMARK_OPTIONS_OUT}/options.inc ${TOLMARK_OPTIONS_OUT}/tolmark.bash
    ${TOLMARK_OPTIONS_OUT}/_tolmark ${TOLMARK_OPTIONS_OUT}/tolmark.fish
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tolmark/options.py --out ${TOLMARK_OPTIONS_OUT}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/tolmark/options.py
  COMMENT "Making the options and completions from their table")
add_custom_target(tolmark_options DEPENDS ${TOLMARK_OPTIONS_OUT}/options.inc
  ${TOLMARK_OPTIONS_OUT}/tolmark.bash ${TOLMARK_OPTIONS_OUT}/_tolmark ${TOLMARK_OPTIONS_OUT}/tolmark.fish)
target_sources(tolmark PRIVATE ${TOLMARK_OPTIONS_OUT}/options.inc)
target_include_directories(tolmark PRIVATE ${TOLMARK_OPTIONS_OUT})
target_compile_definitions(tolmark PRIVATE TOLMARK_VERSION="${PROJECT_VERSION}")

if(TOLMARK_WINDOWS)
  find_program(TOLMARK_MINGW_CXX i686-w64-mingw32-g++)
  if(TOLMARK_MINGW_CXX)
    include(ExternalProject)
    set(TOLMARK_WIN32_DIR ${CMAKE_BINARY_DIR}/win32)
    # The native build's flags from the environment (a package build's
    # hardening, -Wl,-z,relro) are not the Windows linker's: the DLL is
    # configured without them.
    ExternalProject_Add(tolmark_win32
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      CMAKE_COMMAND ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CXXFLAGS --unset=CPPFLAGS
        --unset=LDFLAGS ${CMAKE_COMMAND}
      BINARY_DIR ${TOLMARK_WIN32_DIR}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DTOLMARK_WERROR=${TOLMARK_WERROR}
      INSTALL_COMMAND ""
      BUILD_BYPRODUCTS ${TOLMARK_WIN32_DIR}/tolmark.nbx ${TOLMARK_WIN32_DIR}/nbxhost.exe
        ${TOLMARK_WIN32_DIR}/holdfile.exe ${TOLMARK_WIN32_DIR}/barecalls.exe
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

add_subdirectory(bench)

if(TOLMARK_FUZZ)  # declared at the top level
  add_subdirectory(fuzz)
endif()

# Installation: the tool and its manual, the library with its header and a
# pkg-config file, and the previewer hooks.
include(GNUInstallDirs)
# The installed tool finds the library from where it lies, under any prefix
# and whether or not the loader's cache knows the directory; under /usr,
# whose library directory the loader searches anyway, it carries no search
# path at all.
file(RELATIVE_PATH bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(tolmark PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
install(TARGETS tolmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "set(tolmark_bindir \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    file(RPATH_REMOVE FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${tolmark_bindir}/tolmark")
  endif()
]])
set_target_properties(tolmark_lib PROPERTIES EXPORT_NAME tolmark)
install(TARGETS tolmark_lib EXPORT tolmark LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# find_package(tolmark) gives tolmark::tolmark, found from where the
# files lie, as the .pc file is.
install(EXPORT tolmark NAMESPACE tolmark:: FILE tolmarkConfig.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tolmark)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tolmarkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tolmarkConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tolmark)
install(FILES include/tolmark/tolmark.hpp include/tolmark/tolmark.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolmark)
install(FILES man/tolmark.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The .pc file finds the prefix from where it lies, so the tree can move.
file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(packaging/tolmark.pc.in ${CMAKE_BINARY_DIR}/tolmark.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tolmark.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(PROGRAMS contrib/lessfilter contrib/lf-preview contrib/tolmark-preview
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tolmark)
install(FILES ${TOLMARK_OPTIONS_OUT}/tolmark.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tolmark)
# zsh looks in site-functions below /usr/local; Debian's own zsh looks below
# /usr in vendor-completions, where its packages put theirs.
set(TOLMARK_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions CACHE STRING
  "Where zsh completions go, relative to the install prefix")
install(FILES ${TOLMARK_OPTIONS_OUT}/_tolmark DESTINATION ${TOLMARK_ZSH_COMPLETION_DIR})
install(FILES ${TOLMARK_OPTIONS_OUT}/tolmark.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# A fresh library in a directory the loader already searches (/usr/local/lib)
# is found by name (dlopen, ctypes) only once its cache knows it.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "" AND CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?$")
    execute_process(COMMAND ldconfig RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
  endif()
]])

# The release archive for Windows users: the DLL stripped, how to install
# it, the licence and checksums, packed so that two builds give the same
# bytes.
if(TOLMARK_WINDOWS)
  find_program(TOLMARK_MINGW_STRIP i686-w64-mingw32-strip REQUIRED)
  find_program(TOLMARK_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_target(package
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/make_release.py
      ${TOLMARK_WIN32_DIR}/tolmark.nbx ${TOLMARK_MINGW_STRIP} ${TOLMARK_MINGW_OBJDUMP}
      ${PROJECT_SOURCE_DIR}/packaging/INSTALL-WINDOWS.txt ${PROJECT_SOURCE_DIR}/LICENSE
      ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/release
    DEPENDS tolmark_win32
    COMMENT "Packing tolmark-${PROJECT_VERSION}-win32.zip")
endif()

# Signature verification for the tool's --verify: its own library, linked by
# the tool alone, so that the report path stays as it is.
add_library(tolmark_verify STATIC src/verify/authenticode.cpp src/verify/image_bytes.cpp)
target_link_libraries(tolmark_verify PUBLIC tolmark_core OpenSSL::Crypto)
set_target_properties(tolmark_verify PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The verifier is a module of its own, loaded by the tool only for
# --verify, so that a run that only reports never loads libcrypto. Its
# static parts stay inside it.
add_library(tolmark_verify_module MODULE tools/tolmark/verify_output.cpp src/lib/verify_entry.cpp)
target_link_libraries(tolmark_verify_module PRIVATE tolmark_verify nlohmann_json::nlohmann_json)
target_include_directories(tolmark_verify_module PRIVATE src include)
target_link_options(tolmark_verify_module PRIVATE -Wl,--exclude-libs,ALL)
set_target_properties(tolmark_verify_module PROPERTIES OUTPUT_NAME tolmark-verify PREFIX ""
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
install(TARGETS tolmark_verify_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tolmark)
target_sources(tolmark PRIVATE tools/tolmark/verify_loader.cpp)
target_compile_definitions(tolmark PRIVATE
  TOLMARK_VERIFY_MODULE="${bin_to_lib}/tolmark/tolmark-verify.so")
target_link_libraries(tolmark PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(tolmark tolmark_verify_module)
