# cmake -P gauge_symbols.cmake: the symbols of one built gauge module.
#
# The shipped module is linked stripped. This links its objects once more,
# with the same options, at the same image base and with the debug sections
# kept (gauge_module_debug.ld), into an unstripped copy beside the build,
# checks that its code is the shipped module's byte for byte, and writes
# the module's symbols file beside the module: <module>.lines, the module's
# functions and the source line of every code byte, as offsets from the
# image base, tied to the module by its SHA-256. The panel host reads it to
# name the function and line of a fault at a module address.
#
# -D options (lists joined with |):
#   MODULE      the shipped module file
#   COPY        the unstripped copy to write
#   LINES       the symbols file to write
#   CXX         the compiler driver that links
#   LINK_ARGS   the link options, without -s and the layout script
#   LAYOUT      the linker script that keeps the debug sections
#   OBJECTS     the module's object files
#   LIBRARIES   its libraries, as -l options
#   OBJDUMP, OBJCOPY, NM, ADDR2LINE   the binary tools

foreach(name MODULE COPY LINES CXX LINK_ARGS LAYOUT OBJECTS LIBRARIES OBJDUMP OBJCOPY NM ADDR2LINE)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "gauge_symbols.cmake: -D${name}=... is required")
    endif()
    string(REPLACE "|" ";" ${name} "${${name}}")
endforeach()
get_filename_component(module_name "${MODULE}" NAME)

function(run_tool out)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${module_name}: symbols: ${command} failed (${status}): ${error}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The shipped module's image base and code section: the copy is linked at
# the same base, so its code must be the same bytes.
run_tool(headers ${OBJDUMP} -h -p "${MODULE}")
if(NOT headers MATCHES "ImageBase[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "${module_name}: symbols: no image base in objdump's headers")
endif()
set(image_base "0x${CMAKE_MATCH_1}")
if(NOT headers MATCHES "\\.text[ \t]+([0-9a-fA-F]+)[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "${module_name}: symbols: no code section in objdump's headers")
endif()
set(text_size "0x${CMAKE_MATCH_1}")
set(text_start "0x${CMAKE_MATCH_2}")

get_filename_component(copy_dir "${COPY}" DIRECTORY)
file(MAKE_DIRECTORY "${copy_dir}")
run_tool(ignored ${CXX} ${LINK_ARGS} -Wl,--image-base=${image_base} -Wl,-T,${LAYOUT}
    -o "${COPY}" ${OBJECTS} ${LIBRARIES})
foreach(file MODULE COPY)
    run_tool(ignored ${OBJCOPY} -O binary -j .text "${${file}}" "${COPY}.${file}.text")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${COPY}.MODULE.text" "${COPY}.COPY.text"
    RESULT_VARIABLE differ)
file(REMOVE "${COPY}.MODULE.text" "${COPY}.COPY.text")
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${module_name}: symbols: the unstripped copy's code differs from the module's")
endif()

math(EXPR text_end "${text_start} + ${text_size}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR text_rva "${text_start} - ${image_base}")
math(EXPR text_end_rva "${text_end} - ${image_base}")

# A path as the compiler recorded it, made relative to the source tree:
# sources are compiled with their tree mapped to ".", which the debugger's
# tools then put after the compile folder.
function(source_path path out)
    string(FIND "${path}" "/./" cut REVERSE)
    if(cut GREATER_EQUAL 0)
        math(EXPR cut "${cut} + 3")
        string(SUBSTRING "${path}" ${cut} -1 path)
    elseif(path MATCHES "^\\./(.*)")
        set(path "${CMAKE_MATCH_1}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Functions: the code symbols in address order, each up to the next, the
# last to the end of the code. The linker's section symbols (.text$...)
# and the import address table's bounds are none.
run_tool(symbols ${NM} -n -C "${COPY}")
string(REPLACE "\n" ";" symbols "${symbols}")
set(starts)
set(names)
set(last "")
foreach(line IN LISTS symbols)
    if(NOT line MATCHES "^([0-9a-fA-F]+) [Tt] (.+)$")
        continue()
    endif()
    set(address "0x${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(name MATCHES "^\\." OR name MATCHES "^_*IAT_(start|end)__$" OR address STREQUAL last)
        continue()
    endif()
    if(address LESS text_start OR NOT address LESS text_end)
        continue()
    endif()
    string(REGEX REPLACE "@[0-9]+$" "" name "${name}")
    list(APPEND starts ${address})
    list(APPEND names "${name}")
    set(last ${address})
endforeach()

set(out "# The functions and source lines of ${module_name}, as offsets from its image base.\n")
string(APPEND out "# Written by the build from the module's unstripped copy; the panel host reads it.\n")
file(SHA256 "${MODULE}" module_sha256)
string(APPEND out "symbols 1\nmodule ${module_name}\nsha256 ${module_sha256}\n")
list(LENGTH starts count)
set(i 0)
while(i LESS count)
    list(GET starts ${i} start)
    list(GET names ${i} name)
    math(EXPR i "${i} + 1")
    if(i LESS count)
        list(GET starts ${i} end)
    else()
        set(end ${text_end})
    endif()
    math(EXPR start "${start} - ${image_base}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR end "${end} - ${image_base}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND out "function ${start} ${end} ${name}\n")
endwhile()

# Lines: the line of every code byte, as addr2line reads the line table,
# runs of one file and line kept as one range.
set(addresses "")
set(address ${text_start})
while(address LESS text_end)
    math(EXPR hex "${address}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND addresses "${hex}\n")
    math(EXPR address "${address} + 1")
endwhile()
file(WRITE "${COPY}.addresses" "${addresses}")
execute_process(COMMAND ${ADDR2LINE} -e "${COPY}" INPUT_FILE "${COPY}.addresses"
    OUTPUT_VARIABLE located RESULT_VARIABLE status)
file(REMOVE "${COPY}.addresses")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${module_name}: symbols: ${ADDR2LINE} failed (${status})")
endif()
string(REPLACE "\n" ";" located "${located}")
# The run of bytes from run_start up to rva, at run_place, as a line row.
macro(end_line_run)
    if(NOT run_place STREQUAL "")
        math(EXPR from "${run_start}" OUTPUT_FORMAT HEXADECIMAL)
        math(EXPR to "${rva}" OUTPUT_FORMAT HEXADECIMAL)
        string(REGEX MATCH "^(.*):([0-9]+)$" ignored "${run_place}")
        source_path("${CMAKE_MATCH_1}" path)
        string(APPEND out "line ${from} ${to} ${CMAKE_MATCH_2} ${path}\n")
    endif()
endmacro()
set(rva ${text_rva})
set(run_start "")
set(run_place "")
foreach(place IN LISTS located)
    if(NOT rva LESS text_end_rva)
        break()
    endif()
    # "path:line", "path:line (discriminator n)", or "??:0" / "??:?" for none.
    string(REGEX REPLACE " \\(discriminator [0-9]+\\)$" "" place "${place}")
    if(place MATCHES "^\\?\\?:" OR place MATCHES ":[0?]$")
        set(place "")
    endif()
    if(NOT place STREQUAL run_place)
        end_line_run()
        set(run_start ${rva})
        set(run_place "${place}")
    endif()
    math(EXPR rva "${rva} + 1")
endforeach()
end_line_run()

file(WRITE "${LINES}.new" "${out}")
file(RENAME "${LINES}.new" "${LINES}")
