# add_gauge_folders(MODULES <folder> TARGETS <global property> DATA_FILE <var> DATA_FILES <var>)
#
# Every folder beside the calling CMakeLists.txt with a gauge.txt is a gauge:
# what the rest of the project knows of its modules, one `module <file>`
# block each (docs/designers.md's "Gauge data" says every line). The build reads
# the lines that make a module:
#   build <sources and one resource script...>   in the folder
#   define <compile definitions...>
#   libraries <system import libraries...>
#   base <image base>       0x<four hex digits>0000; by default drawn from
#                           the module's file name (add_gauge_module)
# builds each module into the MODULES folder, adds its target to the TARGETS
# property, and writes every folder's data, one after another, into the
# modules folder as gauges.txt, which the panel host, the bench and the
# tests read. A new folder is picked up when the build configures; a
# deleted one is gone. DATA_FILE is set to that gauges.txt, DATA_FILES to
# the folders' gauge.txt files, both in the cache.

# The words of a build line, its keyword and any comment taken off.
function(gauge_data_words line keyword out)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(REGEX REPLACE "^[ \t]*${keyword}[ \t]+" "" line "${line}")
    string(STRIP "${line}" line)
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    set(${out} ${words} PARENT_SCOPE)
endfunction()

# add_gauge_modules_of(<folder> <gauge.txt>): one add_gauge_module() per
# module block.
function(add_gauge_modules_of folder data)
    file(STRINGS ${data} lines)
    set(modules)
    set(module)
    foreach(line IN LISTS lines ITEMS "module")
        if(NOT line MATCHES "^[ \t]*(module|build|define|libraries|base)([ \t]|$)")
            continue()
        endif()
        set(keyword ${CMAKE_MATCH_1})
        if(keyword STREQUAL "module" AND module)
            if(NOT sources OR NOT resources)
                message(FATAL_ERROR "${data}: module ${module} has no build line naming its sources and its resource script")
            endif()
            get_filename_component(target ${module} NAME_WE)
            add_gauge_module(${target}
                OUTPUT ${module}
                SOURCES ${sources}
                RESOURCES ${resources}
                DEFINITIONS ${definitions}
                SYSTEM_LIBRARIES ${libraries}
                IMAGE_BASE ${base})
        endif()
        gauge_data_words("${line}" ${keyword} words)
        if(keyword STREQUAL "module")
            set(module ${words})
            set(sources)
            set(resources)
            set(definitions)
            set(libraries)
            set(base)
        elseif(NOT module)
            message(FATAL_ERROR "${data}: a ${keyword} line before the first module line")
        elseif(keyword STREQUAL "build")
            foreach(file IN LISTS words)
                if(file MATCHES "\\.rc$")
                    list(APPEND resources ${folder}/${file})
                else()
                    list(APPEND sources ${folder}/${file})
                endif()
            endforeach()
        elseif(keyword STREQUAL "define")
            list(APPEND definitions ${words})
        elseif(keyword STREQUAL "base")
            set(base ${words})
        else()
            list(APPEND libraries ${words})
        endif()
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${data})
endfunction()

function(add_gauge_folders)
    cmake_parse_arguments(PARSE_ARGV 0 GF "" "MODULES;TARGETS;DATA_FILE;DATA_FILES" "")
    file(GLOB gauge_data_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/gauge.txt)
    list(SORT gauge_data_files)
    file(RELATIVE_PATH top ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    # What add_gauge_module declares into: the modules folder and the list of
    # targets.
    set(GAUGE_OUTPUT_DIR ${GF_MODULES})
    set(GAUGE_OUTPUT_TARGETS ${GF_TARGETS})
    set(module_files)
    set(gauge_data_text "# Every gauge's data, as the build found it in ${top}/*/gauge.txt.\n")
    foreach(data IN LISTS gauge_data_files)
        get_filename_component(folder ${data} DIRECTORY)
        get_filename_component(folder_name ${folder} NAME)
        # Each folder's modules are declared in a build folder of its own
        # (a module's image base is pinned by its gauge data or drawn from its
        # file name, so the folder's depth is no part of its bytes).
        set(GAUGE_FOLDER ${folder})
        set(GAUGE_FOLDER_DATA ${data})
        add_subdirectory(${CMAKE_SOURCE_DIR}/cmake/gauge_folder ${CMAKE_CURRENT_BINARY_DIR}/${folder_name})
        file(READ ${data} text)
        string(APPEND gauge_data_text "\n# ${top}/${folder_name}/gauge.txt\n${text}")
        file(STRINGS ${data} module_lines REGEX "^[ \t]*module[ \t]")
        foreach(line IN LISTS module_lines)
            gauge_data_words("${line}" module file)
            list(APPEND module_files ${file} ${file}.lines)
        endforeach()
    endforeach()
    # A deleted folder's modules go from the modules folder too, so that
    # what reads the folder finds only the gauges the data names.
    file(GLOB built RELATIVE ${GF_MODULES} ${GF_MODULES}/*.gau ${GF_MODULES}/*.dll ${GF_MODULES}/*.lines)
    foreach(file IN LISTS built)
        if(NOT file IN_LIST module_files)
            file(REMOVE ${GF_MODULES}/${file} ${GAUGE_SYMBOLS_DIR}/${file})
        endif()
    endforeach()
    set(data_file ${GF_MODULES}/gauges.txt)
    set(${GF_DATA_FILE} ${data_file} CACHE INTERNAL "every gauge's data, beside the modules")
    set(${GF_DATA_FILES} ${gauge_data_files} CACHE INTERNAL "each gauge folder's gauge.txt")
    # Written only when it changes, so that what reads it is not made again.
    set(gauge_data_before "")
    if(EXISTS ${data_file})
        file(READ ${data_file} gauge_data_before)
    endif()
    if(NOT gauge_data_before STREQUAL gauge_data_text)
        file(WRITE ${data_file} "${gauge_data_text}")
    endif()
endfunction()
