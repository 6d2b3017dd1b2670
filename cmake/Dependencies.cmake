# Every outside library, found once. Each is an imported target of its own;
# the packages below src/ name the ones they use (see cmake/StelvoPackage.cmake).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)                # fmt::fmt
find_package(yaml-cpp REQUIRED)           # yaml-cpp
find_package(nlohmann_json REQUIRED)      # nlohmann_json::nlohmann_json
find_package(OpenSSL REQUIRED)            # OpenSSL::Crypto, OpenSSL::SSL
find_package(CURL REQUIRED)               # CURL::libcurl
find_package(PNG REQUIRED)                # PNG::PNG
find_package(PahoMqttCpp REQUIRED)        # PahoMqttCpp::paho-mqttpp3, PahoMqttC::PahoMqttC
find_package(date REQUIRED)               # date::date, date::date-tz (zones read from the system's files)
# Only the tests and the benchmarks: a build without them (run-local.sh's)
# installs neither (scripts/deps.sh run).
if(STELVO_TESTS)
  find_package(GTest REQUIRED)
endif()
if(STELVO_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_package(prometheus-cpp REQUIRED)    # prometheus-cpp::core (metrics and their text format)

find_package(Boost 1.81 REQUIRED)          # Boost::headers (Beast, the HTTP server's parser and serializer)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)      # PkgConfig::HTTPLIB
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)          # PkgConfig::HIREDIS
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)              # PkgConfig::LIBPQ
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)       # PkgConfig::MARIADB
pkg_check_modules(LIBPROFILER REQUIRED IMPORTED_TARGET libprofiler)  # PkgConfig::LIBPROFILER
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)    # PkgConfig::LIBSYSTEMD (sd_notify)
