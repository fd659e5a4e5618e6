# Installation and packages, for the programs' target names (vqr03, vqr03-cli, vqr-pack).
#
# Linux: `cmake --install` puts in place the programs, the udev rule that gives the user at the
# seat the device's hidraw nodes, the desktop entry with its icons, the AppStream metadata, the
# man pages and the Debian copyright and changelog; `cpack -G DEB` makes vqr03_VERSION_ARCH.deb.
#
# Windows: the two programs, README.txt and the licence texts of the libraries linked into
# them; `cpack -G ZIP` makes vqr03-VERSION-win64.zip and the msi target the installer
# vqr03-VERSION-x64.msi (wixl), both with the programs Authenticode-signed when a code-signing
# certificate is given (VQR_SIGN_*), the .msi too.
#
# Every package strips the programs (CPACK_STRIP_FILES; the msi target installs with --strip).
include(GNUInstallDirs)

set(VQR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VQR_LINUX_RESOURCES ${PROJECT_SOURCE_DIR}/resources/linux)
set(VQR_MAINTAINER "VQR03 maintainers <vqr03@example.com>")

# The release date of the man pages, the AppStream release and the Debian changelog: today, or
# SOURCE_DATE_EPOCH when it is set (reproducible builds).
string(TIMESTAMP VQR_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VQR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(CPACK_PACKAGE_NAME vqr03)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${VQR_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "${VQR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for VQR03 USB devices")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  install(TARGETS vqr03 vqr03-cli RUNTIME DESTINATION .)
  # README.txt for the programs' users (not the developers' README.md): cmake/WindowsReadme.cmake.
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsReadme.cmake)
  vqr_windows_readme(${VQR_GENERATED_DIR}/README.txt)
  install(FILES ${VQR_GENERATED_DIR}/README.txt DESTINATION .)
  # The runtime the static link puts into both programs (mingw-w64 CRT and winpthreads,
  # libgcc and libstdc++) and the header-only CLI11 in vqr03-cli.
  set(licenses mingw-w64-runtime.txt gcc-runtime-library-exception.txt GPL-3.txt CLI11.txt
      libgcrypt.txt libgpg-error.txt LGPL-2.1.txt)
  list(TRANSFORM licenses PREPEND ${VQR_PACKAGING_DIR}/windows/licenses/ OUTPUT_VARIABLE files)
  install(FILES ${files} DESTINATION licenses)
  # vqr03-cli.exe's resource script takes the window's icon and resource ids too: rebuilt when
  # they change.
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/resources/vqr03-cli.rc
               DIRECTORY ${PROJECT_SOURCE_DIR}/src/ui/cli APPEND PROPERTY OBJECT_DEPENDS
               ${PROJECT_SOURCE_DIR}/resources/vqr03.ico ${PROJECT_SOURCE_DIR}/resources/vqr03_resources.h)

  # Authenticode signatures of both programs (in the .zip and the .msi) and of the .msi, with
  # the vendor's code-signing certificate: a PKCS#12 file, or a PEM certificate and key, and
  # the file holding their password. Nothing is signed while neither is set.
  set(VQR_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and key")
  set(VQR_SIGN_CERT "" CACHE FILEPATH "PEM code-signing certificate (chain), with VQR_SIGN_KEY")
  set(VQR_SIGN_KEY "" CACHE FILEPATH "PEM private key of VQR_SIGN_CERT")
  set(VQR_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File whose first line is the password of the PKCS#12 file or the key")
  set(VQR_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping server for the signatures (optional)")
  find_program(VQR_OSSLSIGNCODE osslsigncode)
  find_program(VQR_WIXL wixl)
  if((VQR_SIGN_PKCS12 OR VQR_SIGN_CERT) AND NOT VQR_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing needs osslsigncode (apt-get install osslsigncode)")
  endif()
  set(sign_settings SIGN_TOOL=${VQR_OSSLSIGNCODE} SIGN_PKCS12=${VQR_SIGN_PKCS12}
      SIGN_CERT=${VQR_SIGN_CERT} SIGN_KEY=${VQR_SIGN_KEY} SIGN_PASSWORD_FILE=${VQR_SIGN_PASSWORD_FILE}
      SIGN_TIMESTAMP_URL=${VQR_SIGN_TIMESTAMP_URL} "SIGN_DESCRIPTION=${VQR_PRODUCT_NAME}")
  # cpack signs the programs it staged for the .zip (cmake/WindowsZipSign.cmake), from these.
  foreach(setting IN LISTS sign_settings)
    string(REGEX MATCH "^[A-Z_]+" name "${setting}")
    string(LENGTH "${name}=" skip)
    string(SUBSTRING "${setting}" ${skip} -1 value)
    set(CPACK_VQR_${name} "${value}")
  endforeach()
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/WindowsZipSign.cmake)

  # The installer: `cmake --build build/win32 --target msi` makes vqr03-VERSION-x64.msi with
  # wixl (packaging/windows/vqr03.wxs.in) from the same files as the .zip.
  set(msi_components "")
  set(msi_refs "")
  set(index 0)
  foreach(license IN LISTS licenses)
    math(EXPR index "${index} + 1")
    string(APPEND msi_components
      "            <Component Id=\"License${index}\" Guid=\"*\" Win64=\"yes\">\n"
      "              <File Id=\"License${index}\" Name=\"${license}\" Source=\"licenses/${license}\" KeyPath=\"yes\"/>\n"
      "            </Component>\n")
    string(APPEND msi_refs "      <ComponentRef Id=\"License${index}\"/>\n")
  endforeach()
  set(VQR_MSI_STAGE ${CMAKE_BINARY_DIR}/msi-stage)
  set(VQR_MSI_LICENSE_COMPONENTS "${msi_components}")
  set(VQR_MSI_LICENSE_REFS "${msi_refs}")
  foreach(name COMPANY_NAME PRODUCT_NAME COPYRIGHT)
    string(REPLACE "&" "&amp;" text "${VQR_${name}}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    set(VQR_MSI_${name} "${text}")
  endforeach()
  set(VQR_MSI_FILE ${CMAKE_BINARY_DIR}/vqr03-${PROJECT_VERSION}-x64.msi)
  configure_file(${VQR_PACKAGING_DIR}/windows/vqr03.wxs.in ${VQR_GENERATED_DIR}/vqr03.wxs @ONLY)
  set(msi_definitions -DBUILD_DIR=${CMAKE_BINARY_DIR} -DWXS=${VQR_GENERATED_DIR}/vqr03.wxs
      -DICON=${PROJECT_SOURCE_DIR}/resources/vqr03.ico -DWIXL=${VQR_WIXL})
  list(TRANSFORM sign_settings PREPEND -D)
  add_custom_target(msi
    COMMAND ${CMAKE_COMMAND} ${msi_definitions} -DSTAGE=${VQR_MSI_STAGE} -DOUTPUT=${VQR_MSI_FILE}
            ${sign_settings} -P ${PROJECT_SOURCE_DIR}/cmake/WindowsMsi.cmake
    DEPENDS vqr03 vqr03-cli
    COMMENT "Making ${VQR_MSI_FILE}"
    VERBATIM)
  if(BUILD_TESTING)
    # The .msi and the .zip signed with a test certificate, and the .msi installed, run and
    # uninstalled under Wine: tests/packaging/windows_msi_test.sh.
    add_test(NAME windows_msi
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/windows_msi_test.sh
                     ${CMAKE_CROSSCOMPILING_EMULATOR} ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND}
                     ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${VQR_PRODUCT_NAME} ${VQR_COMPANY_NAME}
                     ${PROJECT_SOURCE_DIR}/cmake/WindowsMsi.cmake -- ${msi_definitions}
                     -DSIGN_TOOL=${VQR_OSSLSIGNCODE} "-DSIGN_DESCRIPTION=${VQR_PRODUCT_NAME}")
    set_tests_properties(windows_msi PROPERTIES TIMEOUT 180)
  endif()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vqr03-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS vqr03-cli vqr-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Not under CMAKE_INSTALL_LIBDIR (lib/x86_64-linux-gnu on Debian): udev reads lib/udev.
  install(FILES ${VQR_LINUX_RESOURCES}/70-vqr03.rules DESTINATION lib/udev/rules.d)

  # The window, where Qt was found: the program, its desktop entry and icons, and the AppStream
  # metadata that names the devices it is for.
  if(TARGET vqr03)
    install(TARGETS vqr03 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${VQR_LINUX_RESOURCES}/vqr03.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME ${VQR_APP_ID}.desktop)
    foreach(size 16 32 48 64 128)
      install(FILES ${VQR_LINUX_RESOURCES}/icons/vqr03-${size}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME vqr03.png)
    endforeach()
    configure_file(${VQR_LINUX_RESOURCES}/vqr03.metainfo.xml.in
                   ${VQR_GENERATED_DIR}/${VQR_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${VQR_GENERATED_DIR}/${VQR_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endif()

  # The man pages, the Debian copyright and changelog; the pages and the changelog compressed
  # as Debian wants them (gzip -9n: no file name, no time stamp).
  set(pages vqr03-cli vqr-pack)
  if(TARGET vqr03)
    list(PREPEND pages vqr03)
  endif()
  set(VQR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vqr03)
  set(compressed "")
  foreach(page ${pages})
    configure_file(${VQR_LINUX_RESOURCES}/man/${page}.1.in ${VQR_GENERATED_DIR}/man/${page}.1
                   @ONLY)
    list(APPEND compressed ${VQR_GENERATED_DIR}/man/${page}.1)
    install(FILES ${VQR_GENERATED_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # A native package (its version has no Debian revision) keeps its changelog as changelog.gz.
  configure_file(${VQR_PACKAGING_DIR}/debian/changelog.in ${VQR_GENERATED_DIR}/debian/changelog
                 @ONLY)
  list(APPEND compressed ${VQR_GENERATED_DIR}/debian/changelog)
  install(FILES ${VQR_GENERATED_DIR}/debian/changelog.gz DESTINATION ${VQR_DOC_DIR})
  install(FILES ${VQR_PACKAGING_DIR}/debian/copyright DESTINATION ${VQR_DOC_DIR})

  set(outputs "")
  foreach(file ${compressed})
    add_custom_command(OUTPUT ${file}.gz
      COMMAND gzip -9nfk ${file}
      DEPENDS ${file}
      COMMENT "Compressing ${file}"
      VERBATIM)
    list(APPEND outputs ${file}.gz)
  endforeach()
  add_custom_target(vqr_compressed_docs ALL DEPENDS ${outputs})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The extended description; CPack puts the summary above it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Plug in a VQR03 device (USB vendor 0416, products F360 to F36F): the updater
reads its information page, downloads its model's catalog from the update
server, checks it and lists the optional images. One press of the start
button downloads, checks, erases, writes and reads back every image that
applies. Success is reported only when the read-back proved it.
.
The package holds the window (vqr03), the same workflow for scripts and
factory benches (vqr03-cli), the vendor's package tool (vqr-pack), and a udev
rule that gives the user at the seat access to the devices.")
  # The libraries' packages from what the programs link (dpkg-shlibdeps), and a font with the
  # Traditional Chinese glyphs of the window's texts.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei")
  # postinst applies the udev rule to devices already plugged in. There is no postrm: udev
  # notices by itself that the rule is gone (it looks at its rules folders before it handles
  # an event), and a package with a postrm stays in dpkg's database after `apt-get remove`
  # (state rc, for the postrm's purge), though it keeps no configuration to purge.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VQR_PACKAGING_DIR}/debian/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()

include(CPack)
