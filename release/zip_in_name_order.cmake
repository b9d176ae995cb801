# zip_in_name_order(<archive> <folder> <top> <date>): packs <folder>/<top>/
# and everything below it into the ZIP file <archive>, the files in byte
# order of their names and every entry stamped <date> (seconds since 1970,
# UTC), so that one set of files gives the same bytes every time: the pack's
# and the tools archive's way. A ZIP entry's time is local time, so the zone
# is fixed with the date. Ends the script with `what` failed if it cannot.
function(zip_in_name_order archive folder top date what)
    file(GLOB_RECURSE files RELATIVE "${folder}" "${folder}/${top}/*")
    list(SORT files)
    file(REMOVE "${archive}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${date}" TZ=UTC0
            "${CMAKE_COMMAND}" -E tar cf "${archive}" --format=zip -- ${files}
        WORKING_DIRECTORY "${folder}"
        RESULT_VARIABLE status)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "${what}: packing ${archive} in name order failed (${status})")
    endif()
endfunction()
