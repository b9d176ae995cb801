# Part of the release's install: the preview sheet, each needle gauge's face
# (its picture, and its text in README.txt) and the checker's report, made
# by the panel host under Wine straight into the staging folder, so two
# packings at once (the package test's and a developer's) each write their
# own. Set by the install rule: RELEASE_WINE_RUN (cmake/wine-run),
# RELEASE_WINE_PREFIX (the build's own prefix; the environment's
# RELEASE_WINE_PREFIX, when a test packs, names the tests' one instead),
# RELEASE_PANELHOST, RELEASE_MODULE_DIR and RELEASE_MODULES (the module files'
# names). The checker is given the modules by name from the module folder,
# so its report names them without the build's path.
if(NOT "$ENV{RELEASE_WINE_PREFIX}" STREQUAL "")
    set(RELEASE_WINE_PREFIX "$ENV{RELEASE_WINE_PREFIX}")
endif()
set(out "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${out}")

# run_panelhost(<what> <arguments...>): fails the install, with the host's
# output, unless the host exits with 0.
function(run_panelhost what)
    execute_process(COMMAND "${RELEASE_WINE_RUN}" "${RELEASE_WINE_PREFIX}" "${RELEASE_PANELHOST}" ${ARGN}
        WORKING_DIRECTORY "${RELEASE_MODULE_DIR}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status STREQUAL "0")
        string(REPLACE "\r" "" output "${output}")
        message(FATAL_ERROR "release: ${what} failed (${status}):\n${output}")
    endif()
endfunction()

message(STATUS "Release: the preview sheet and the needle faces")
run_panelhost("the preview sheet" sheet --out "Z:${out}/preview.png" --needle-faces "Z:${out}")
# Each needle gauge's face text goes into the designers' text after its
# section's layout line; the face pictures stay beside it.
file(GLOB face_pictures "${out}/*-face.png")
file(GLOB face_texts "${out}/*-face.txt")
file(READ "${out}/README.txt" readme)
foreach(text IN LISTS face_texts)
    get_filename_component(name "${text}" NAME)
    string(REGEX REPLACE "-face\\.txt$" "" stem "${name}")
    file(READ "${text}" face)
    string(REGEX MATCH "\nLayout line: gauge ${stem}\\.[^ \n]+ [^\n]*\n" line "${readme}")
    if(NOT line)
        message(FATAL_ERROR "release: README.txt has no layout line of ${stem} to put its needle face after")
    endif()
    string(REPLACE "${line}" "${line}${face}" readme "${readme}")
    file(REMOVE "${text}")
endforeach()
file(WRITE "${out}/README.txt" "${readme}")
message(STATUS "Release: the checker's report")
run_panelhost("the module check" check --json "Z:${out}/check-report.json" ${RELEASE_MODULES})
# What Wine wrote has the umask's permissions; the archive's are fixed.
file(CHMOD "${out}/preview.png" "${out}/check-report.json" "${out}/README.txt" ${face_pictures}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
