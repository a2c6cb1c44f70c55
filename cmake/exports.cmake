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

# A static library of one object: the objects of objects_target and the
# members of the platform archive they call, linked together (ld -r pulls only
# the members needed), with every hidden symbol made local (cmake/localize.cmake
# says which). Everything but the export macros' names is compiled hidden, so
# the API alone stays global. The
# archive is written to installed/lib<output>.a, beside the in-tree one.
function(vdx_installed_archive target output objects_target)
    set(object ${PROJECT_BINARY_DIR}/installed/${output}_all.o)
    add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/installed
        COMMAND ${CMAKE_LINKER} -r -o ${object} $<TARGET_OBJECTS:${objects_target}>
            $<TARGET_FILE:platform>
        COMMAND ${CMAKE_COMMAND} -DOBJECT=${object} -DPREFIX=vdx.${output}. -DREADELF=${CMAKE_READELF}
            -DOBJCOPY=${CMAKE_OBJCOPY} -P ${PROJECT_SOURCE_DIR}/cmake/localize.cmake
        DEPENDS $<TARGET_OBJECTS:${objects_target}> platform
            ${PROJECT_SOURCE_DIR}/cmake/localize.cmake
        COMMAND_EXPAND_LISTS VERBATIM
        COMMENT "Linking ${output}_all.o with the API alone global")
    add_library(${target} STATIC ${object})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} EXPORT_NAME ${output}
        ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/installed LINKER_LANGUAGE C)
endfunction()
