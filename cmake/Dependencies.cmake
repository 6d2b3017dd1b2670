# Every outside library, found once; the area libraries link what they use.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(PNG REQUIRED)
find_package(PahoMqttCpp REQUIRED)
find_package(date REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(LIBPROFILER REQUIRED IMPORTED_TARGET libprofiler)

add_library(stelvo_external INTERFACE)
target_link_libraries(stelvo_external INTERFACE
  Threads::Threads fmt::fmt yaml-cpp nlohmann_json::nlohmann_json
  OpenSSL::SSL OpenSSL::Crypto CURL::libcurl PNG::PNG
  PahoMqttCpp::paho-mqttpp3 date::date
  PkgConfig::HTTPLIB PkgConfig::HIREDIS PkgConfig::MARIADB PkgConfig::LIBPQ)

# Times read in a named zone ("Asia/Shanghai") need the date library's
# time-zone part over the system's zone files. Linked everywhere, compiled
# with its definition only where a zone is read (STELVO_TZ_SOURCES in
# src/CMakeLists.txt), so the other files keep their flags.
target_link_libraries(stelvo_external INTERFACE $<LINK_ONLY:date::date-tz>)
set(STELVO_TZ_DEFINITIONS $<TARGET_PROPERTY:date::date-tz,INTERFACE_COMPILE_DEFINITIONS>)
