# add_gauge_module(<target>
#     OUTPUT <file name>            e.g. ignition_starboard.gau
#     SOURCES <gauge sources...>
#     RESOURCES <resource script>
#     [DEFINITIONS <compile definitions...>]
#     [SYSTEM_LIBRARIES <system import libraries...>])
#
# Declares one gauge module: a 32-bit Windows library holding the shared
# frame, the gauge's records and its resources, written into the one output
# folder for modules. Exports are exactly Linkage and ImportTable.
#
# Code generation is fixed here for every module: doubles are computed in
# double precision with SSE2 (no x87 excess precision), no exceptions, no
# RTTI, nothing from the C++ standard library, the run time linked
# statically with only the pieces a module uses, unreferenced code and data
# dropped, symbols stripped, and no time stamps so that two clean builds
# give the same bytes.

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

# The C run time's library start-up, linked on its own: the compiler's
# default start files add crtbegin.o and crtend.o, whose only work is to
# register exception-unwinding frames with a shared libgcc, and a module
# throws nothing.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=dllcrt2.o
    OUTPUT_VARIABLE GAUGE_DLL_STARTUP OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(GAUGE_DLL_STARTUP "${GAUGE_DLL_STARTUP}" REALPATH)
if(NOT EXISTS "${GAUGE_DLL_STARTUP}")
    message(FATAL_ERROR "the C compiler has no library start-up dllcrt2.o")
endif()

set(GAUGE_MODULE_LINK_OPTIONS
    -static -static-libgcc -s
    -nostartfiles ${GAUGE_DLL_STARTUP}
    # Only what is reached from the entry point and the two exports.
    -Wl,--gc-sections
    # No data imported from other libraries, so never a pseudo relocation
    # (frame/module_runtime.cpp relies on it).
    -Wl,--disable-auto-import
    -Wl,--disable-runtime-pseudo-reloc
    -Wl,--no-insert-timestamp
    -Wl,--exclude-all-symbols)

function(add_gauge_module target)
    cmake_parse_arguments(PARSE_ARGV 1 GM "" "OUTPUT;RESOURCES" "SOURCES;DEFINITIONS;SYSTEM_LIBRARIES")
    if(NOT GM_OUTPUT OR NOT GM_SOURCES OR NOT GM_RESOURCES)
        message(FATAL_ERROR "add_gauge_module(${target}): OUTPUT, SOURCES and RESOURCES are required")
    endif()
    get_filename_component(stem ${GM_OUTPUT} NAME_WE)
    get_filename_component(extension ${GM_OUTPUT} LAST_EXT)

    add_library(${target} MODULE ${GAUGE_FRAME_DIR}/gauge_frame.cpp ${GAUGE_FRAME_DIR}/module_runtime.cpp
        ${GM_SOURCES} ${GM_RESOURCES})
    target_include_directories(${target} PRIVATE ${GAUGE_FRAME_DIR} ${CMAKE_SOURCE_DIR}/art)
    target_compile_definitions(${target} PRIVATE
        ${GM_DEFINITIONS}
        GAUGE_MODULE_FILE=${GM_OUTPUT})
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_MODULE_COMPILE_OPTIONS}>)
    target_link_options(${target} PRIVATE ${GAUGE_MODULE_LINK_OPTIONS})
    target_link_libraries(${target} PRIVATE ${GM_SYSTEM_LIBRARIES})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${stem}
        SUFFIX ${extension}
        # Linked by the C driver: the C++ standard library stays out.
        LINKER_LANGUAGE C
        LIBRARY_OUTPUT_DIRECTORY ${GAUGE_MODULE_DIR})
    # windres reads the bitmaps the script names; rebuild when one changes.
    set(bitmaps)
    file(STRINGS ${GM_RESOURCES} bitmap_lines REGEX "BITMAP")
    foreach(line IN LISTS bitmap_lines)
        if(line MATCHES "BITMAP[ \t]+\"([^\"]+)\"")
            list(APPEND bitmaps ${CMAKE_SOURCE_DIR}/art/${CMAKE_MATCH_1})
        endif()
    endforeach()
    set_source_files_properties(${GM_RESOURCES} PROPERTIES OBJECT_DEPENDS "${bitmaps}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GM_RESOURCES})
    set_property(GLOBAL APPEND PROPERTY GAUGE_MODULE_TARGETS ${target})
endfunction()
