# The Debian package (cmake --build <dir> --target package): the program,
# the migrations of both engines, the example configuration, the systemd
# unit and the maintainer scripts of packaging/. Library dependencies come
# from dpkg-shlibdeps; the dump tools are named here since the server runs
# them as programs.
include(GNUInstallDirs)

install(TARGETS stelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/migrations/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/stelvo/migrations
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The postinst writes the configuration from this copy: /usr/share/doc may
# be left out of an installation (dpkg path-exclude).
install(FILES ${CMAKE_SOURCE_DIR}/config/config.example.yaml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/stelvo)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/write-config.sh DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/stelvo)
install(FILES ${CMAKE_SOURCE_DIR}/config/config.example.yaml ${CMAKE_SOURCE_DIR}/README.md
              ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/stelvo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/stelvo.service DESTINATION lib/systemd/system)

# Debian wants a compressed changelog (a native package's is "changelog.gz")
# and a manual page, both made at build time. The changelog names the
# package's version, which follows the commit (cmake/PackageVersion.cmake,
# run at every build; cpack reads its result).
set(STELVO_PACKAGE_MAINTAINER "stelvo developers <stelvo@example.org>" CACHE STRING "Maintainer of the Debian package")
set(stelvo_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${stelvo_pkg_dir})
add_custom_target(
  stelvo_package_version ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT_DIR=${stelvo_pkg_dir}
          -DPROJECT_VERSION=${PROJECT_VERSION} "-DMAINTAINER=${STELVO_PACKAGE_MAINTAINER}"
          -P ${CMAKE_SOURCE_DIR}/cmake/PackageVersion.cmake
  BYPRODUCTS ${stelvo_pkg_dir}/version ${stelvo_pkg_dir}/changelog.gz
  COMMENT "Package version from the commit"
  VERBATIM)
add_custom_command(OUTPUT ${stelvo_pkg_dir}/stelvo.1.gz
                   COMMAND gzip -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/stelvo.1 > ${stelvo_pkg_dir}/stelvo.1.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/stelvo.1)
add_custom_target(stelvo_package_docs ALL DEPENDS ${stelvo_pkg_dir}/stelvo.1.gz)
install(FILES ${stelvo_pkg_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/stelvo)
install(FILES ${stelvo_pkg_dir}/stelvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STELVO_VERSION_FILE ${stelvo_pkg_dir}/version)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageVersionCPack.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${STELVO_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lecture-recording management server")
set(CPACK_PACKAGE_DESCRIPTION
    "Drives classroom recording devices over HTTP and MQTT, ingests finished\nrecordings from an FTP tree into a MySQL or PostgreSQL catalogue, runs\nbackground tasks on Redis and serves a browser front end over a JSON API.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The daily dump runs mysqldump or pg_dump, whichever engine is set.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "default-mysql-client | mariadb-client, postgresql-client")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-mysql-server | mariadb-server | postgresql, redis-server, mosquitto")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
                                       ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
