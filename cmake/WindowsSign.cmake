# Authenticode signatures with osslsigncode, for the Windows programs and the installer. Included
# by the scripts that make the Windows packages (WindowsMsi.cmake, WindowsZipSign.cmake), which
# set these variables from the build's cache:
#
#   SIGN_TOOL           osslsigncode
#   SIGN_PKCS12         a PKCS#12 file holding the code-signing certificate, its chain and key
#   SIGN_CERT, SIGN_KEY or the certificate (chain) and its key as PEM files
#   SIGN_PASSWORD_FILE  the file whose first line is the password of the PKCS#12 file or key
#   SIGN_TIMESTAMP_URL  a time-stamping server (RFC 3161), optional
#   SIGN_DESCRIPTION    the name Windows shows for the signed program
#
# Nothing is signed when neither SIGN_PKCS12 nor SIGN_CERT is set.
#
#   vqr_sign_files(FILE...)   signs each file in place (through a temporary file beside it)

function(vqr_signing_wanted result)
  if(SIGN_PKCS12 OR SIGN_CERT)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(vqr_sign_files)
  vqr_signing_wanted(wanted)
  if(NOT wanted)
    return()
  endif()
  if(SIGN_PKCS12 AND SIGN_CERT)
    message(FATAL_ERROR "Signing: give VQR_SIGN_PKCS12 or VQR_SIGN_CERT and VQR_SIGN_KEY, not both")
  endif()
  if(SIGN_PKCS12)
    set(credentials -pkcs12 "${SIGN_PKCS12}")
  elseif(SIGN_KEY)
    set(credentials -certs "${SIGN_CERT}" -key "${SIGN_KEY}")
  else()
    message(FATAL_ERROR "Signing: VQR_SIGN_CERT needs VQR_SIGN_KEY, its private key")
  endif()
  foreach(file IN ITEMS "${SIGN_PKCS12}" "${SIGN_CERT}" "${SIGN_KEY}" "${SIGN_PASSWORD_FILE}")
    if(NOT file STREQUAL "" AND NOT EXISTS "${file}")
      message(FATAL_ERROR "Signing: ${file} does not exist")
    endif()
  endforeach()
  if(SIGN_PASSWORD_FILE)
    list(APPEND credentials -readpass "${SIGN_PASSWORD_FILE}")
  endif()
  if(SIGN_TIMESTAMP_URL)
    list(APPEND credentials -ts "${SIGN_TIMESTAMP_URL}")
  endif()
  foreach(file IN LISTS ARGN)
    set(signed "${file}.signed.tmp")
    file(REMOVE "${signed}")
    execute_process(
      COMMAND "${SIGN_TOOL}" sign ${credentials} -h sha256 -n "${SIGN_DESCRIPTION}"
              -in "${file}" -out "${signed}"
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      file(REMOVE "${signed}")
      message(FATAL_ERROR "Signing ${file} failed (${SIGN_TOOL}: ${status}):\n${output}")
    endif()
    file(RENAME "${signed}" "${file}")
    message(STATUS "Signed ${file}")
  endforeach()
endfunction()
