# Run by CPack once it has made the ZIP: packs the staging folder again, the
# same files in name order, every time stamp the release date
# (CPACK_GAUGE_PACK_RELEASE_DATE, seconds since 1970, in UTC) and the
# permissions the install gave them, so that two builds of one source give
# the same bytes. CPack adds files in the order the file system lists the
# staging folder (on ext4, the order of name hashes, seeded per file system)
# and stamps them with the time of packing; CMake's archive writer, given
# the files in order and SOURCE_DATE_EPOCH, writes both as we ask (the
# time zone is fixed too: a ZIP entry's DOS time is local time).
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    file(GLOB_RECURSE files RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}"
        "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}/*")
    list(SORT files)
    file(REMOVE "${archive}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${CPACK_GAUGE_PACK_RELEASE_DATE}" TZ=UTC0
            "${CMAKE_COMMAND}" -E tar cf "${archive}" --format=zip -- ${files}
        WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}"
        RESULT_VARIABLE status)
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "release: packing ${archive} in name order failed (${status})")
    endif()
endforeach()
