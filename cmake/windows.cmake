# The Windows build (preset windows): the parts that have their Windows back
# ends so far, and their tests under Wine. Included from the top-level list
# when cross-compiling with cmake/toolchains/mingw-w64-x86_64.cmake.

find_package(Threads REQUIRED)

# The stand-ins that build for Windows, in layering order.
set(VDX_WIN_STANDINS rt crypto)
foreach(standin ${VDX_WIN_STANDINS})
    vdx_add_standin(${standin})
endforeach()
target_link_libraries(platform_rt PUBLIC Threads::Threads)
target_link_libraries(platform_crypto PUBLIC platform_rt bcrypt advapi32)

# The network and client libraries.
foreach(standin net client)
    vdx_add_standin(${standin})
endforeach()
target_link_libraries(platform_net PUBLIC bcrypt)

# jrv: the password verifiers, static.
file(GLOB VDX_JRV_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/verifier/*.cpp)
add_library(jrv_objects OBJECT ${VDX_JRV_SOURCES})
target_include_directories(jrv_objects PUBLIC ${PROJECT_SOURCE_DIR}/verifier)
target_link_libraries(jrv_objects PUBLIC platform_rt platform_crypto)
add_library(jrv STATIC $<TARGET_OBJECTS:jrv_objects> $<TARGET_OBJECTS:platform_rt>
    $<TARGET_OBJECTS:platform_crypto>)
target_include_directories(jrv PUBLIC ${PROJECT_SOURCE_DIR}/verifier
    ${PROJECT_SOURCE_DIR}/platform/rt/include ${PROJECT_SOURCE_DIR}/platform/crypto/include)
target_link_libraries(jrv PUBLIC Threads::Threads bcrypt advapi32)

if(VDX_BUILD_TESTS)
    enable_testing()
    # GoogleTest from Debian's source copy, built with the cross compiler.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    include(GoogleTest)

    # Every program runs under Wine in a prefix of this build's own. The
    # fixture makes the prefix afresh once per ctest run and keeps a single
    # wineserver for all of the run's tests.
    set(VDX_WINE_RUN ${PROJECT_SOURCE_DIR}/tools/wine-run ${PROJECT_BINARY_DIR}/wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VDX_WINE_RUN})
    add_test(NAME wine_setup COMMAND ${VDX_WINE_RUN} --setup)
    set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine)
    add_test(NAME wine_finish COMMAND ${VDX_WINE_RUN} --finish)
    set_tests_properties(wine_finish PROPERTIES FIXTURES_CLEANUP wine)

    # The helpers the tests share, with the Windows program runner, and the
    # program the runner's own tests run.
    add_executable(vdx_test_child ${PROJECT_SOURCE_DIR}/tests/support/child/vdx_test_child.cpp)
    add_library(vdx_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support/vdx_test.cpp
        ${PROJECT_SOURCE_DIR}/tests/support/vdx_test_win.cpp)
    target_include_directories(vdx_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
    target_link_libraries(vdx_test_support PUBLIC gtest gmock)
    target_compile_definitions(vdx_test_support PUBLIC
        VDX_BINARY_DIR="${PROJECT_BINARY_DIR}"
        VDX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VDX_TEST_CHILD_PATH="$<TARGET_FILE:vdx_test_child>")
    add_dependencies(vdx_test_support vdx_test_child)

    # Discovery runs each program under Wine at ctest time, in the run's
    # prefix; the programs of threads carry the concurrency label, as on Linux.
    function(vdx_discover_wine_tests name)
        set(labels)
        if(name MATCHES "_mt_test$")
            set(labels LABELS concurrency)
        endif()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
            PROPERTIES FIXTURES_REQUIRED wine ${labels} ${ARGN})
    endfunction()

    set(VDX_WIN_TESTS crypto_test jrv_test jrvb64_test jrvgh_test jrvgo_test jrvgw_test)
    # The runtime's tests and the runner's.
    list(APPEND VDX_WIN_TESTS rt_date_test rt_env_test rt_file_test rt_fmt_test rt_mem_test
        rt_mem_mt_test rt_param_test rt_thr_mt_test vdx_test_runner_test net_client_test)
    foreach(name ${VDX_WIN_TESTS})
        add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/${name}.cpp)
        target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/crypto)
        target_link_libraries(${name} PRIVATE jrv vdx_test_support gtest_main)
        vdx_discover_wine_tests(${name})
    endforeach()
    target_link_libraries(net_client_test PRIVATE platform_net platform_client)
endif()

# NLS: the code pages of Windows, and ICU's properties, language names and set
# names from the generated tables (platform/nls/nls_tables.h).
vdx_add_standin(nls)
if(VDX_BUILD_TESTS)
    set(VDX_WIN_NLS_TESTS nls_charset_mt_test nls_convert_test nls_env_test nls_iter_test
        nls_msg_test nls_text_test)
    foreach(name ${VDX_WIN_NLS_TESTS})
        add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/${name}.cpp)
        target_link_libraries(${name} PRIVATE platform_nls vdx_test_support gtest_main
            Threads::Threads)
        vdx_discover_wine_tests(${name})
    endforeach()
endif()

# ---- util (kvdu) on Windows ----
# The utility layer as a static library: its objects with the stand-ins'
# objects it calls. platform/win's Windows back end is linked
# where it is built.
file(GLOB VDX_KVDU_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/util/*.cpp)
list(FILTER VDX_KVDU_SOURCES EXCLUDE REGEX ".*/kvdu_dllentry\\.cpp$")
add_library(kvdu_objects OBJECT ${VDX_KVDU_SOURCES})
target_include_directories(kvdu_objects PUBLIC ${PROJECT_SOURCE_DIR}/util
    ${PROJECT_SOURCE_DIR}/platform/win/include)
target_link_libraries(kvdu_objects PUBLIC jrv_objects platform_rt platform_nls platform_crypto
    platform_net platform_client)
# The C run-time's localtime_r and gmtime_r (over localtime_s and gmtime_s).
target_compile_definitions(kvdu_objects PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS)
add_library(kvdu STATIC $<TARGET_OBJECTS:kvdu_objects> $<TARGET_OBJECTS:platform_nls>
    $<TARGET_OBJECTS:platform_net> $<TARGET_OBJECTS:platform_client>)
target_include_directories(kvdu PUBLIC ${PROJECT_SOURCE_DIR}/util
    ${PROJECT_SOURCE_DIR}/platform/win/include ${PROJECT_SOURCE_DIR}/platform/nls/include
    ${PROJECT_SOURCE_DIR}/platform/net/include ${PROJECT_SOURCE_DIR}/platform/client/include)
target_link_libraries(kvdu PUBLIC jrv $<TARGET_NAME_IF_EXISTS:platform_win> ws2_32 bcrypt)

# The utility layer's tests, once the whole description is read: they link
# platform/win's Windows back end, which is described further on. Tests that
# need POSIX-only facilities (mmap guard pages, crypt(3), setenv) or ICU as
# their reference are not built here yet.
function(vdx_add_kvdu_windows_tests)
    if(NOT VDX_BUILD_TESTS OR NOT TARGET platform_win)
        return()
    endif()
    set(tests kvdu_ctx_test kvdud_test kvduf_file_test kvduf_log_test kvdum_test kvdus_msg_test
        kvdus_token_test kvduu_ident_test kvduu_match_test kvdu_ctx_mt_test kvdup_lock_mt_test
        kvduu_ident_mt_test kvduf_logfile_test kvduf_log_mt_test kvdup_thread_test
        kvduf_conv_test kvduu_ldif_test kvduu_conv_test kvdus_test
        kvduu_pass_test)
    foreach(name ${tests})
        add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/${name}.cpp)
        target_link_libraries(${name} PRIVATE kvdu vdx_test_support gtest_main)
        target_compile_definitions(${name} PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS)
        vdx_discover_wine_tests(${name})
    endforeach()
    # The thread tests stand in for three runtime calls, as on Linux.
    target_link_options(kvdup_thread_test PRIVATE -Wl,--wrap=rt_thread_spawn
        -Wl,--wrap=rt_thread_close -Wl,--wrap=rt_thread_kill)
endfunction()
cmake_language(DEFER CALL vdx_add_kvdu_windows_tests)

# ---- platform/win and the Guardian's service ----
# On Windows the Windows calls are the system's own: the service control
# manager and kernel stand-ins are the Linux back end and are not built.
vdx_add_standin(win EXCLUDE "/(scm_[a-z]+|win_kernel|win_error)\\.cpp$")
target_link_libraries(platform_win PUBLIC platform_rt ws2_32 advapi32 shell32)

# vdxservice.exe: the Guardian stand-in as a real Windows service.
add_executable(vdxservice ${PROJECT_SOURCE_DIR}/tools/vdxservice/vdxservice.cpp
    ${PROJECT_SOURCE_DIR}/tools/vdxservice/vdxservice_win.cpp)
# Its entry is wmain: it takes its arguments in UTF-16.
target_link_libraries(vdxservice PRIVATE platform_rt advapi32)
target_link_options(vdxservice PRIVATE -municode)

# vdxmon.exe, on the utility layer.
if(TARGET kvdu)
    file(GLOB VDX_GUARDIAN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/guardian/*.cpp)
    add_executable(vdxmon ${VDX_GUARDIAN_SOURCES})
    target_link_libraries(vdxmon PRIVATE kvdu)
endif()

# vdxpasswd.exe: the portable part and the console back end.
if(TARGET kvdu)
    file(GLOB VDX_PASSWD_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/vdxpasswd/*.cpp)
    list(FILTER VDX_PASSWD_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
    add_executable(vdxpasswd ${VDX_PASSWD_SOURCES})
    target_link_libraries(vdxpasswd PRIVATE kvdu)
endif()

if(VDX_BUILD_TESTS)
    # Images that never connect to the service manager, for vdxmon's table.
    add_executable(not_a_service ${PROJECT_SOURCE_DIR}/tests/windows/not_a_service.cpp)
    add_executable(silent_service ${PROJECT_SOURCE_DIR}/tests/windows/not_a_service.cpp)
    target_compile_definitions(silent_service PRIVATE VDX_SILENT)

    # The service image under Wine's own service control manager. Wine lets
    # one service start at a time and answers another start meanwhile with
    # 0x41f (database locked), so the tests that start services take turns.
    add_executable(scm_service_test ${PROJECT_SOURCE_DIR}/tests/scm_service_test.cpp)
    target_link_libraries(scm_service_test PRIVATE platform_win platform_rt gtest gtest_main)
    add_dependencies(scm_service_test vdxservice)
    vdx_discover_wine_tests(scm_service_test RESOURCE_LOCK wine_service_starts)
endif()

# vdxmon's black-box table under Wine's service manager.
if(VDX_BUILD_TESTS AND TARGET vdxmon AND TARGET vdx_test_support)
    add_executable(vdxmon_test ${PROJECT_SOURCE_DIR}/tests/vdxmon_test.cpp)
    target_link_libraries(vdxmon_test PRIVATE vdx_test_support kvdu gtest gtest_main)
    add_dependencies(vdxmon_test vdxmon vdxservice not_a_service silent_service)
    vdx_discover_wine_tests(vdxmon_test RESOURCE_LOCK wine_service_starts)
endif()

# vdxpasswd's black-box table, the cases that need no terminal.
if(VDX_BUILD_TESTS AND TARGET vdxpasswd AND TARGET vdx_test_support)
    add_executable(vdxpasswd_test ${PROJECT_SOURCE_DIR}/tests/vdxpasswd_test.cpp)
    target_link_libraries(vdxpasswd_test PRIVATE vdx_test_support kvdu gtest gtest_main)
    add_dependencies(vdxpasswd_test vdxpasswd)
    vdx_discover_wine_tests(vdxpasswd_test)

    # The prompt at a console: Wine makes one for a program started on a
    # pseudo-terminal, so the driver runs on this side.
    add_executable(console_run ${PROJECT_SOURCE_DIR}/tests/windows/console_run.cpp)
    add_dependencies(vdxpasswd_test console_run)
    add_test(NAME vdxpasswd_console
        COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/vdxpasswd_console.py ${VDX_WINE_RUN}
            $<TARGET_FILE:console_run> $<TARGET_FILE:vdxpasswd>)
    set_tests_properties(vdxpasswd_console PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
