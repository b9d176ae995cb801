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
# RTTI, nothing from the C++ standard library, no C run time (the library
# entry is the frame's own), unreferenced code and data dropped, symbols
# stripped, and no time stamps so that two clean builds give the same bytes.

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

# use_gauge_module_build(<target> [SYSTEM_LIBRARIES <system import libraries...>])
#
# Builds a library target the way every gauge module is built: the code
# generation and the link above. The system libraries are those a module's
# code calls. Linked by the C++ driver, so that CMake adds none of the C++
# run-time libraries it names for C++ objects linked by another driver
# (-nostdlib keeps the driver's own out); the system import libraries CMake
# puts on every link stay there, and the module-file test pins what a
# module really imports.
function(use_gauge_module_build target)
    cmake_parse_arguments(PARSE_ARGV 1 GB "" "" "SYSTEM_LIBRARIES")
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_MODULE_COMPILE_OPTIONS}>)
    target_link_options(${target} PRIVATE ${GAUGE_MODULE_LINK_OPTIONS})
    target_link_libraries(${target} PRIVATE ${GB_SYSTEM_LIBRARIES} ${GAUGE_MODULE_LINK_LIBRARIES})
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${GAUGE_MODULE_LINK_SCRIPT})
endfunction()

function(add_gauge_module target)
    cmake_parse_arguments(PARSE_ARGV 1 GM "" "OUTPUT;RESOURCES" "SOURCES;DEFINITIONS;SYSTEM_LIBRARIES")
    if(NOT GM_OUTPUT OR NOT GM_SOURCES OR NOT GM_RESOURCES)
        message(FATAL_ERROR "add_gauge_module(${target}): OUTPUT, SOURCES and RESOURCES are required")
    endif()
    get_filename_component(stem ${GM_OUTPUT} NAME_WE)
    get_filename_component(extension ${GM_OUTPUT} LAST_EXT)

    add_library(${target} MODULE ${GAUGE_FRAME_DIR}/gauge_frame.cpp ${GM_SOURCES} ${GM_RESOURCES})
    target_include_directories(${target} PRIVATE ${GAUGE_FRAME_DIR} ${CMAKE_SOURCE_DIR}/art)
    target_compile_definitions(${target} PRIVATE
        ${GM_DEFINITIONS}
        GAUGE_MODULE_FILE=${GM_OUTPUT})
    use_gauge_module_build(${target} SYSTEM_LIBRARIES ${GM_SYSTEM_LIBRARIES})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${stem}
        SUFFIX ${extension}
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
