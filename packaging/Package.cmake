# The Debian package of what the install rules hold; included by the top
# folder, where cpack looks for its settings.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keptora)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Keptora developers <packages@keptora.invalid>")
set(CPACK_PACKAGE_VENDOR "Keptora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "online backup engine that keeps your files safe")
# Lines of at most 80 characters; CPack indents them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The Keptora engine walks the folders it protects, queues what is new or\nchanged and uploads it to its server in checksummed, resumable segments.\nIt runs as the systemd service keptora-crawler.service, disabled until the\nadministrator enables it; keptoractl talks to it from the command line and\nserves its status page. The package also holds the reference backup\nserver, keptora-refserver.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, python3, openssl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}/package")

include(CPack)
