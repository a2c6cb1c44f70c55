# A stand-in's sources, with the operating system's back ends chosen per file
# by name: <name>_win.cpp is the Windows back end; <name>_posix.cpp (POSIX
# and Linux calls), <name>_nettle.cpp and <name>_icu.cpp are the Linux ones.
# Files without such an ending are portable and built everywhere.
function(vdx_platform_sources standin out)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/${standin}/*.cpp)
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX "_(posix|nettle|icu)\\.cpp$")
    else()
        list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
    endif()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# One object library per stand-in, platform_<standin>. A stand-in publishes
# its include/ folder; the headers beside its sources stay private. Sources
# matching the optional EXCLUDE pattern are left out.
function(vdx_add_standin standin)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXCLUDE" "")
    vdx_platform_sources(${standin} sources)
    if(arg_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
    endif()
    add_library(platform_${standin} OBJECT ${sources})
    target_include_directories(platform_${standin}
        PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/${standin}/include>
        PRIVATE ${PROJECT_SOURCE_DIR}/platform/${standin})
endfunction()
