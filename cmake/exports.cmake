# The linker's export list of a shared library, made from the names its public
# headers declare with the library's export macro (KVDU_API, JRV_API). Hidden
# visibility keeps our own code inside; the list also keeps inside the
# standard library's template instances, which libstdc++ marks as default
# visibility whatever the compiler is told.
function(vdx_export_map target macro)
    set(names "")
    foreach(header ${ARGN})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
        file(STRINGS ${header} lines REGEX "^${macro} ")
        foreach(line ${lines})
            if(NOT line MATCHES "^${macro} [^(;[]*[ *&]([A-Za-z_][A-Za-z0-9_]*) *[(;[]")
                message(FATAL_ERROR "${header}: cannot find the name declared in: ${line}")
            endif()
            list(APPEND names ${CMAKE_MATCH_1})
        endforeach()
    endforeach()
    list(JOIN names ";\n        " names)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(CONFIGURE OUTPUT ${map} CONTENT "{\n    global:\n        ${names};\n    local: *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
