# The DLL the host loads, and the test host that loads it under Wine.
enable_language(RC)

# The import library of this toolchain lacks VERSION.dll's Ex functions; one
# made from a .def of our own names them, and every other function of
# VERSION.dll the DLL calls, so that its import table names VERSION.dll once
# (two import libraries of one DLL give two descriptors).
set(version_ex_lib ${CMAKE_CURRENT_BINARY_DIR}/libversion_ex.a)
add_custom_command(OUTPUT ${version_ex_lib}
  COMMAND ${TOLMARK_MINGW_PREFIX}-dlltool -k -d ${PROJECT_SOURCE_DIR}/src/platform/win32/version_ex.def
    -l ${version_ex_lib}
  DEPENDS src/platform/win32/version_ex.def)
add_custom_target(version_ex DEPENDS ${version_ex_lib})

add_library(tolmark_platform_win32 STATIC src/platform/win32/win32_platform.cpp)
add_dependencies(tolmark_platform_win32 version_ex)
target_link_libraries(tolmark_platform_win32 PUBLIC tolmark_core ${version_ex_lib} crypt32)

configure_file(src/plugin/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)
add_library(tolmark SHARED
  src/plugin/exports.cpp
  src/plugin/tolmark.def
  ${CMAKE_CURRENT_BINARY_DIR}/version.rc)
target_link_libraries(tolmark PRIVATE tolmark_platform_win32)
set_target_properties(tolmark PROPERTIES PREFIX "" SUFFIX ".nbx")
# The C++ run-time is linked in, so that only system DLLs are imported.
target_link_options(tolmark PRIVATE -static -static-libgcc -static-libstdc++)
# No link time in the headers, so that the same tree links to the same bytes.
target_link_options(tolmark PRIVATE -Wl,--no-insert-timestamp)

# Test only, never installed nor released: the DLL without its guard under
# Wine, which asks Wine's services about every file, so that the mutants
# harness can compare the tool with the services' own answers (run
# crash-isolated, as the host runs are).
add_library(tolmark_platform_win32_unguarded STATIC src/platform/win32/win32_platform.cpp)
add_dependencies(tolmark_platform_win32_unguarded version_ex)
target_compile_definitions(tolmark_platform_win32_unguarded PRIVATE TOLMARK_UNGUARDED)
target_link_libraries(tolmark_platform_win32_unguarded PUBLIC tolmark_core ${version_ex_lib} version
  crypt32)
add_library(tolmark_unguarded SHARED src/plugin/exports.cpp src/plugin/tolmark.def
  ${CMAKE_CURRENT_BINARY_DIR}/version.rc)
target_link_libraries(tolmark_unguarded PRIVATE tolmark_platform_win32_unguarded)
set_target_properties(tolmark_unguarded PROPERTIES OUTPUT_NAME tolmark-unguarded PREFIX ""
  SUFFIX ".nbx")
target_link_options(tolmark_unguarded PRIVATE -static -static-libgcc -static-libstdc++)

add_executable(nbxhost tools/nbxhost/main.cpp)
target_link_libraries(nbxhost PRIVATE tolmark_core psapi)
target_link_options(nbxhost PRIVATE -municode -static -static-libgcc -static-libstdc++)

# Test helper: holds a file open without sharing.
add_executable(holdfile tests/e2e/holdfile.cpp)
target_link_options(holdfile PRIVATE -municode -static -static-libgcc -static-libstdc++)

# Version resources as the resource compiler writes them, each in a small
# image that is read, never run.
file(GLOB rc_fixtures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/rc/*.rc)
foreach(rc ${rc_fixtures})
  get_filename_component(name ${rc} NAME_WE)
  add_executable(rc_${name} tests/fixtures/rc/entry.c ${rc})
  set_target_properties(rc_${name} PROPERTIES OUTPUT_NAME rc-${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
  target_link_options(rc_${name} PRIVATE -nostdlib -Wl,-e,_entry -s)
endforeach()

# Benchmark baseline: the platform calls of a report without the plugin.
add_executable(barecalls bench/barecalls.cpp)
add_dependencies(barecalls version_ex)
target_link_libraries(barecalls PRIVATE ${version_ex_lib} version crypt32)
target_link_options(barecalls PRIVATE -static -static-libgcc -static-libstdc++)

# Probes of where the DLL's time goes under Wine (run by hand): what each file
# call costs, and each stage of a report with the plugin's own readers.
add_executable(wine_calls bench/wine_calls.cpp)
target_link_options(wine_calls PRIVATE -static -static-libgcc -static-libstdc++)
add_executable(wine_stages bench/wine_stages.cpp)
target_link_libraries(wine_stages PRIVATE tolmark_platform_win32 version)
target_link_options(wine_stages PRIVATE -static -static-libgcc -static-libstdc++)
