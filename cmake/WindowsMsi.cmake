# Makes the Windows installer (the msi target of the win32 build): installs the build into a
# staging folder (stripped, as the .zip holds it), signs the two programs, builds the .msi from
# the configured WiX source with wixl and signs it.
#
#   cmake -DBUILD_DIR=... -DSTAGE=... -DWXS=... -DICON=... -DOUTPUT=... -DWIXL=... [SIGN_* as in
#         WindowsSign.cmake] -P WindowsMsi.cmake
include(${CMAKE_CURRENT_LIST_DIR}/WindowsSign.cmake)
if(NOT WIXL)
  message(FATAL_ERROR "The installer needs wixl (apt-get install wixl)")
endif()

file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}" --strip
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Installing ${BUILD_DIR} into ${STAGE} failed")
endif()
vqr_sign_files("${STAGE}/vqr03.exe" "${STAGE}/vqr03-cli.exe")
# The icon Add/Remove Programs shows, beside the staged files: wixl takes every source file by
# a path relative to its working folder.
file(COPY "${ICON}" DESTINATION "${STAGE}")

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${WIXL}" -a x64 -o "${OUTPUT}" "${WXS}" WORKING_DIRECTORY "${STAGE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "wixl failed (${status}):\n${output}")
endif()
vqr_sign_files("${OUTPUT}")
