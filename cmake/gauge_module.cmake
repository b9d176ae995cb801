# add_gauge_module(<target>
#     OUTPUT <file name>            e.g. ignition_starboard.gau
#     SOURCES <gauge sources...>
#     RESOURCES <resource script>
#     [DEFINITIONS <compile definitions...>]
#     [SYSTEM_LIBRARIES <system import libraries...>]
#     [IMAGE_BASE <0x........>])     by default drawn from the file name
#
# Declares one gauge module: a 32-bit Windows library holding the shared
# frame, the gauge's records and its resources, written into the one output
# folder for modules. Exports are exactly Linkage and ImportTable.
#
# Code generation is fixed here for every module: doubles are computed in
# double precision with SSE2 (no x87 excess precision), no exceptions, no
# RTTI, nothing from the C++ standard library, no C run time (the library
# entry is the frame's own), unreferenced code and data dropped, symbols
# stripped, and no time stamps so that two clean builds give the same bytes.
# The symbols are kept beside the module instead: <module>.lines, its
# functions and source lines (keep_gauge_module_symbols).

set(GAUGE_MODULE_DIR ${CMAKE_BINARY_DIR}/modules CACHE INTERNAL "built gauge modules")
set(GAUGE_FRAME_DIR ${CMAKE_CURRENT_LIST_DIR}/../frame)
get_filename_component(GAUGE_FRAME_DIR ${GAUGE_FRAME_DIR} ABSOLUTE)

set(GAUGE_MODULE_COMPILE_OPTIONS
    -O2 -msse2 -mfpmath=sse
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-threadsafe-statics -fno-ident
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
    -ffunction-sections -fdata-sections
    -Wall -Wextra -Werror
    # Designated initialisers leave every unnamed field zero, as the host
    # expects of its fields: that is the point, not an oversight.
    -Wno-missing-field-initializers)

# A module carries no C run time: its library entry is the frame's own
# DllMain, linked as the entry point itself, with no start files and no
# default libraries. Without the run time's start-up a module has no
# initialisers run at load, no atexit table, no TLS set-up and imports
# nothing its own code does not call. A call into the C run time (a library
# function, or one the compiler emits for a large copy) fails the link.
# Static libgcc stays available for compiler helpers (64-bit division, the
# stack probe of a large frame): it is code of the module's own, not the run
# time. cmake/gauge_module.ld lays the sections out and refuses any other.
set(GAUGE_MODULE_LINK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gauge_module.ld)
set(GAUGE_MODULE_LINK_OPTIONS
    -nostdlib -s
    -Wl,--entry=_DllMain@12 -Wl,--require-defined=_DllMain@12
    -Wl,-T,${GAUGE_MODULE_LINK_SCRIPT} -Wl,--orphan-handling=error
    # Only what is reached from the entry point and the two exports.
    -Wl,--gc-sections
    # No data imported from other libraries: nothing would patch it.
    -Wl,--disable-auto-import
    -Wl,--disable-runtime-pseudo-reloc
    -Wl,--no-insert-timestamp
    -Wl,--exclude-all-symbols)
set(GAUGE_MODULE_LINK_LIBRARIES gcc)

# gauge_module_image_base(<name> <out>)
#
# The image base of a module that names none: 0x61500000 plus a multiple of
# 256 KiB up to 0x0FFC0000 drawn from the SHA-256 of its name, the range the
# linker's own pick lies in. The linker's pick hashes the output path as the
# build tool writes it on the link line, so a module's bytes would change
# with the generator or the build folder's depth; a name alone does not.
function(gauge_module_image_base name out)
    string(SHA256 hash "${name}")
    string(SUBSTRING "${hash}" 0 3 head)
    math(EXPR base "0x61500000 + (0x${head} & 0x3FF) * 0x40000" OUTPUT_FORMAT HEXADECIMAL)
    set(${out} ${base} PARENT_SCOPE)
endfunction()

# use_gauge_module_build(<target> [IMAGE_BASE <0x........>]
#                        [SYSTEM_LIBRARIES <system import libraries...>])
#
# Builds a library target the way every gauge module is built: the code
# generation and the link above. The system libraries are those a module's
# code calls. Linked by the C++ driver, so that CMake adds none of the C++
# run-time libraries it names for C++ objects linked by another driver
# (-nostdlib keeps the driver's own out); the system import libraries CMake
# puts on every link stay there, and the module-file test pins what a
# module really imports. The library is linked at its image base (a
# multiple of 64 KiB), by default gauge_module_image_base of the target's
# name: its bytes do not depend on the generator or the build's path.
function(use_gauge_module_build target)
    cmake_parse_arguments(PARSE_ARGV 1 GB "" "IMAGE_BASE" "SYSTEM_LIBRARIES")
    if(NOT GB_IMAGE_BASE)
        gauge_module_image_base(${target} GB_IMAGE_BASE)
    endif()
    if(NOT GB_IMAGE_BASE MATCHES "^0x[0-7][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]0000$")
        message(FATAL_ERROR "${target}: image base '${GB_IMAGE_BASE}' is not 0x<four hex digits>0000 below 0x80000000")
    endif()
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_MODULE_COMPILE_OPTIONS}>)
    target_link_options(${target} PRIVATE ${GAUGE_MODULE_LINK_OPTIONS} -Wl,--image-base=${GB_IMAGE_BASE})
    target_link_libraries(${target} PRIVATE ${GB_SYSTEM_LIBRARIES} ${GAUGE_MODULE_LINK_LIBRARIES})
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${GAUGE_MODULE_LINK_SCRIPT})
endfunction()

# The module layout with the debug sections kept, for the unstripped copy
# of a module: the same sections at the same places, then the debugging
# information after them, loaded by nothing.
set(GAUGE_MODULE_DEBUG_LAYOUT ${CMAKE_BINARY_DIR}/gauge_module_debug.ld)
file(READ ${GAUGE_MODULE_LINK_SCRIPT} layout)
set(debug_sections)
foreach(name aranges info abbrev line line_str str str_offsets addr frame loc loclists ranges rnglists macro)
    string(APPEND debug_sections "  .debug_${name} BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_${name}) }\n")
endforeach()
string(REPLACE "    *(.debug*)\n" "" layout "${layout}")
string(REPLACE "  /DISCARD/ :" "${debug_sections}  /DISCARD/ :" layout "${layout}")
file(CONFIGURE OUTPUT ${GAUGE_MODULE_DEBUG_LAYOUT} CONTENT "${layout}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GAUGE_MODULE_LINK_SCRIPT})
set(GAUGE_SYMBOLS_DIR ${CMAKE_BINARY_DIR}/module-symbols CACHE INTERNAL "unstripped copies of gauge modules")
find_program(GAUGE_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
find_program(GAUGE_OBJCOPY i686-w64-mingw32-objcopy REQUIRED)
find_program(GAUGE_NM i686-w64-mingw32-nm REQUIRED)
find_program(GAUGE_ADDR2LINE i686-w64-mingw32-addr2line REQUIRED)

# keep_gauge_module_symbols(<target> [SYSTEM_LIBRARIES <system import libraries...>])
#
# Keeps the symbols of a module built by use_gauge_module_build: its code is
# compiled with debugging information (which changes none of the shipped
# module's bytes: the link strips it), and after each link its objects are
# linked once more, unstripped, into the symbols folder, from which the
# module's symbols file <module>.lines is written beside the module
# (cmake/gauge_symbols.cmake). The panel host names the function and the
# source line of a fault from it.
function(keep_gauge_module_symbols target)
    cmake_parse_arguments(PARSE_ARGV 1 KS "" "" "SYSTEM_LIBRARIES")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-g>)
    set(link_args ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE}} ${GAUGE_MODULE_LINK_OPTIONS} -shared)
    list(REMOVE_ITEM link_args -s)
    list(FILTER link_args EXCLUDE REGEX "^-Wl,-T,")
    set(libraries)
    foreach(library ${KS_SYSTEM_LIBRARIES} ${GAUGE_MODULE_LINK_LIBRARIES} ${CMAKE_CXX_STANDARD_LIBRARIES})
        if(library MATCHES "^-")
            list(APPEND libraries ${library})
        else()
            list(APPEND libraries -l${library})
        endif()
    endforeach()
    string(REPLACE " " ";" link_args "${link_args}")
    string(REPLACE " " ";" libraries "${libraries}")
    list(JOIN link_args "|" link_args)
    list(JOIN libraries "|" libraries)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND}
            -DMODULE=$<TARGET_FILE:${target}>
            -DCOPY=${GAUGE_SYMBOLS_DIR}/$<TARGET_FILE_NAME:${target}>
            -DLINES=$<TARGET_FILE:${target}>.lines
            -DCXX=${CMAKE_CXX_COMPILER}
            "-DLINK_ARGS=${link_args}"
            -DLAYOUT=${GAUGE_MODULE_DEBUG_LAYOUT}
            "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${target}>,|>"
            "-DLIBRARIES=${libraries}"
            -DOBJDUMP=${GAUGE_OBJDUMP} -DOBJCOPY=${GAUGE_OBJCOPY} -DNM=${GAUGE_NM} -DADDR2LINE=${GAUGE_ADDR2LINE}
            -P ${CMAKE_SOURCE_DIR}/cmake/gauge_symbols.cmake
        VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/gauge_symbols.cmake)
endfunction()

function(add_gauge_module target)
    cmake_parse_arguments(PARSE_ARGV 1 GM "" "OUTPUT;RESOURCES;IMAGE_BASE" "SOURCES;DEFINITIONS;SYSTEM_LIBRARIES")
    if(NOT GM_OUTPUT OR NOT GM_SOURCES OR NOT GM_RESOURCES)
        message(FATAL_ERROR "add_gauge_module(${target}): OUTPUT, SOURCES and RESOURCES are required")
    endif()
    # The folder and the target list of the gauges being declared
    # (add_gauge_folders), else the pack's.
    set(output_dir ${GAUGE_MODULE_DIR})
    set(output_targets GAUGE_MODULE_TARGETS)
    if(GAUGE_OUTPUT_DIR)
        set(output_dir ${GAUGE_OUTPUT_DIR})
        set(output_targets ${GAUGE_OUTPUT_TARGETS})
    endif()
    get_filename_component(stem ${GM_OUTPUT} NAME_WE)
    get_filename_component(extension ${GM_OUTPUT} LAST_EXT)

    add_library(${target} MODULE ${GAUGE_FRAME_DIR}/gauge_frame.cpp ${GM_SOURCES} ${GM_RESOURCES})
    target_include_directories(${target} PRIVATE ${GAUGE_FRAME_DIR} ${CMAKE_SOURCE_DIR}/art)
    target_compile_definitions(${target} PRIVATE
        ${GM_DEFINITIONS}
        GAUGE_MODULE_FILE=${GM_OUTPUT})
    if(NOT GM_IMAGE_BASE)
        gauge_module_image_base(${GM_OUTPUT} GM_IMAGE_BASE)
    endif()
    use_gauge_module_build(${target} IMAGE_BASE ${GM_IMAGE_BASE} SYSTEM_LIBRARIES ${GM_SYSTEM_LIBRARIES})
    keep_gauge_module_symbols(${target} SYSTEM_LIBRARIES ${GM_SYSTEM_LIBRARIES})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${stem}
        SUFFIX ${extension}
        LIBRARY_OUTPUT_DIRECTORY ${output_dir})
    # A gauge whose pictures are in its own folder's art/ names them
    # "art/<n>.bmp"; the others name them by their set in the top art/.
    get_filename_component(resource_dir ${GM_RESOURCES} DIRECTORY)
    if(IS_DIRECTORY ${resource_dir}/art)
        target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${resource_dir}>)
    endif()
    # windres reads the bitmaps the script names; rebuild when one changes.
    set(bitmaps)
    file(STRINGS ${GM_RESOURCES} bitmap_lines REGEX "BITMAP")
    foreach(line IN LISTS bitmap_lines)
        if(line MATCHES "BITMAP[ \t]+\"([^\"]+)\"")
            if(EXISTS ${resource_dir}/${CMAKE_MATCH_1})
                list(APPEND bitmaps ${resource_dir}/${CMAKE_MATCH_1})
            else()
                list(APPEND bitmaps ${CMAKE_SOURCE_DIR}/art/${CMAKE_MATCH_1})
            endif()
        endif()
    endforeach()
    set_source_files_properties(${GM_RESOURCES} PROPERTIES OBJECT_DEPENDS "${bitmaps}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GM_RESOURCES})
    set_property(GLOBAL APPEND PROPERTY ${output_targets} ${target})
endfunction()
