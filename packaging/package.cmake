# The Debian package (cpack -G DEB in the build folder): the server, its systemd unit, a configuration
# template under /etc (a conffile, no secrets), the schema under /usr/share/catalogue and the
# documents a package carries.

# The binary goes stripped: the build keeps line tables for the fault reports, the package need not.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/catalogue-server
                   COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${CMAKE_BINARY_DIR}/package/catalogue-server
                           $<TARGET_FILE:server>
                   DEPENDS server)
add_custom_target(package_files ALL DEPENDS ${CMAKE_BINARY_DIR}/package/catalogue-server)
install(PROGRAMS ${CMAKE_BINARY_DIR}/package/catalogue-server DESTINATION sbin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/catalogue.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/config.yml DESTINATION /etc/catalogue)
install(FILES ${CMAKE_SOURCE_DIR}/db/schema.sql ${CMAKE_SOURCE_DIR}/db/indexes.sql DESTINATION share/catalogue)

# A package's changelog is compressed with the time stamp left out, so that the same source makes
# the same file.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/package/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package/changelog.Debian)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
              ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION share/doc/catalogue)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME catalogue)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Catalogue team <catalogue@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "JSON-over-HTTP back end of a bilingual fashion catalogue")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Serves brands, runway looks and street snaps read from MySQL or
MariaDB, sign-in with access and refresh tokens, favorites and viewing
history, and an internal feed for a static-site build. Runs as a systemd
service; the schema to create is under /usr/share/catalogue.")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://catalogue.example.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
