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
