# Read by cpack when it makes the package: the version the last build
# computed from the commit (cmake/PackageVersion.cmake).
file(STRINGS ${CPACK_STELVO_VERSION_FILE} stelvo_version LIMIT_COUNT 1)
set(CPACK_PACKAGE_VERSION ${stelvo_version})
set(CPACK_DEBIAN_PACKAGE_VERSION ${stelvo_version})
