# Run by cpack before it packs the Windows .zip (CPACK_PRE_BUILD_SCRIPTS): signs the two
# programs cpack installed (stripped) into its staging folder. The signing settings come from
# the build's cache as CPACK_VQR_SIGN_* (cmake/Packaging.cmake).
set(SIGN_TOOL "${CPACK_VQR_SIGN_TOOL}")
set(SIGN_PKCS12 "${CPACK_VQR_SIGN_PKCS12}")
set(SIGN_CERT "${CPACK_VQR_SIGN_CERT}")
set(SIGN_KEY "${CPACK_VQR_SIGN_KEY}")
set(SIGN_PASSWORD_FILE "${CPACK_VQR_SIGN_PASSWORD_FILE}")
set(SIGN_TIMESTAMP_URL "${CPACK_VQR_SIGN_TIMESTAMP_URL}")
set(SIGN_DESCRIPTION "${CPACK_VQR_SIGN_DESCRIPTION}")
include(${CMAKE_CURRENT_LIST_DIR}/WindowsSign.cmake)
vqr_sign_files("${CPACK_TEMPORARY_INSTALL_DIRECTORY}/vqr03.exe"
               "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/vqr03-cli.exe")
