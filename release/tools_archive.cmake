# Packs the tools archive, gauge-tools-<version>-win32.zip, for gauge
# developers who check modules on Windows: one folder with the panel host
# standing alone (linked statically, its symbols stripped), the check
# report's schema, the guide to checking in CI and the licence. Like the
# pack: the files in name order, each stamped with the release date and the
# same permissions, so that one build gives the same bytes every time.
#   cmake -DPANELHOST=... -DSCHEMA=... -DGUIDE=... -DLICENSE=... -DSTRIP=...
#         -DVERSION=... -DRELEASE_DATE=<seconds since 1970> -DOUT_DIR=... -P tools_archive.cmake
foreach(v PANELHOST SCHEMA GUIDE LICENSE STRIP VERSION RELEASE_DATE OUT_DIR)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "tools archive: ${v} is not given")
    endif()
endforeach()

set(top gauge-tools-${VERSION}-win32)
set(stage "${OUT_DIR}/tools-archive-staging")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${top}")
set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The header's link time stamp is the release date too.
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${RELEASE_DATE}"
        "${STRIP}" --strip-all -o "${stage}/${top}/panelhost.exe" "${PANELHOST}"
    RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "tools archive: stripping ${PANELHOST} failed (${status})")
endif()
file(CHMOD "${stage}/${top}/panelhost.exe" PERMISSIONS ${permissions} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
file(COPY_FILE "${SCHEMA}" "${stage}/${top}/check-report.schema.json")
file(COPY_FILE "${GUIDE}" "${stage}/${top}/CHECKING.txt")
file(COPY_FILE "${LICENSE}" "${stage}/${top}/LICENSE.txt")
foreach(f check-report.schema.json CHECKING.txt LICENSE.txt)
    file(CHMOD "${stage}/${top}/${f}" PERMISSIONS ${permissions})
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/zip_in_name_order.cmake")
set(archive "${OUT_DIR}/${top}.zip")
zip_in_name_order("${archive}.part" "${stage}" "${top}" "${RELEASE_DATE}" "tools archive")
file(RENAME "${archive}.part" "${archive}")
file(REMOVE_RECURSE "${stage}")
