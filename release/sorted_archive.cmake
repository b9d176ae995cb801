# Run by CPack once it has made the ZIP: packs the staging folder again, the
# same files in name order, every time stamp the release date
# (CPACK_GAUGE_PACK_RELEASE_DATE, seconds since 1970, in UTC) and the
# permissions the install gave them, so that two builds of one source give
# the same bytes. CPack adds files in the order the file system lists the
# staging folder (on ext4, the order of name hashes, seeded per file system)
# and stamps them with the time of packing; CMake's archive writer, given
# the files in order and SOURCE_DATE_EPOCH, writes both as we ask (the
# time zone is fixed too: a ZIP entry's DOS time is local time).
include("${CMAKE_CURRENT_LIST_DIR}/zip_in_name_order.cmake")
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    zip_in_name_order("${archive}" "${CPACK_TOPLEVEL_DIRECTORY}" "${CPACK_PACKAGE_FILE_NAME}"
        "${CPACK_GAUGE_PACK_RELEASE_DATE}" release)
endforeach()
