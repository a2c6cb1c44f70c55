# cmake -DOBJECT=... -DPREFIX=... -DREADELF=... -DOBJCOPY=... -P localize.cmake
# Makes local every hidden symbol that OBJECT defines. The weak ones are the
# COMDAT copies of inline functions and template instances, which the final
# link folds by name with copies of the same name elsewhere; a local one in a
# group folded away would leave its callers pointing into nothing. They are
# renamed first, with PREFIX, to names no other object has, and the groups
# are dissolved: a group whose signature another object also carries would
# still be folded away with the local copies inside it.
execute_process(COMMAND ${READELF} -sW ${OBJECT} OUTPUT_VARIABLE table
    COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${table}")
set(names "")
set(renames "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9a-fx]+ +[A-Z_]+ +(GLOBAL|WEAK) +(HIDDEN|INTERNAL) +([0-9A-Z]+) +([^ ]+)$"
       OR CMAKE_MATCH_3 STREQUAL "UND")
        continue()
    endif()
    if(CMAKE_MATCH_1 STREQUAL "WEAK")
        string(APPEND renames "${CMAKE_MATCH_4} ${PREFIX}${CMAKE_MATCH_4}\n")
        string(APPEND names "${PREFIX}${CMAKE_MATCH_4}\n")
    endif()
    string(APPEND names "${CMAKE_MATCH_4}\n")
endforeach()
file(WRITE ${OBJECT}.local "${names}")
file(WRITE ${OBJECT}.renames "${renames}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${OBJECT}.renames
    --localize-symbols=${OBJECT}.local --remove-section=.group ${OBJECT}
    COMMAND_ERROR_IS_FATAL ANY)
