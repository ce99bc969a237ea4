# Installs the build under a scratch root (DESTDIR) and checks the installed desktop entry with
# the distribution's validator; any remark, a hint included, fails the test.
# Takes BUILD_DIR, STAGE_DIR and ENTRY (the entry's installed path, without the scratch root).
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)

file(REMOVE_RECURSE "${STAGE_DIR}")
set(ENV{DESTDIR} "${STAGE_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(installed "${STAGE_DIR}${ENTRY}")
if(NOT EXISTS "${installed}")
    message(FATAL_ERROR "cmake --install put no desktop entry at ${ENTRY}")
endif()
execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${installed}" RESULT_VARIABLE status OUTPUT_VARIABLE remarks ERROR_VARIABLE remarks)
file(REMOVE_RECURSE "${STAGE_DIR}")
if(NOT status EQUAL 0 OR NOT remarks STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate (exit status ${status}):\n${remarks}")
endif()
