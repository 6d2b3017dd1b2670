/*
 * Describes each configuration key as a compile-time Setting constant, so code refers to a name
 * the compiler checks instead of repeating a key string. Fallbacks are written as text whatever
 * the type, and a field left out takes the default of the Setting type. Keys marked whole_section
 * belong to a section that is decoded as one piece, so they are not looked up singly. A new
 * constant also needs an entry in the array behind All(), which is kept in the source file.
 */
#pragma once
// Every setting the program reads, once: its key, type, default, whether it
// is read at start or followed live, whether it is a secret or required, and
// what it is for. The entry reads the store through these alone;
// config/config.example.yaml and the README's table of settings are checked
// against this list.
#include <span>
#include <string_view>

#include "framework/config/setting.h"

namespace cmd::settings {

using framework::config::Reading;
using framework::config::Setting;
using framework::config::Type;

// clang-format off
// ---- project ----
inline constexpr Setting kProjectEnv{.key = "project.env", .description = "\"dev\" enables the development-only routes (captcha-free login); never in production", .example = "prod"};
// Followed live, so a new page address is picked up without a restart.
inline constexpr Setting kProjectFrontend{.key = "project.frontend", .reading = Reading::kLive, .description = "front-end page whose address the MQTT service answers to applications", .example = "http://127.0.0.1/layout/device/recordList"};
// Only the links follow this value. It does not change where the files are stored, which is
// project.uploadPath.
inline constexpr Setting kProjectBackend{.key = "project.backend", .reading = Reading::kLive, .description = "back-end address that uploaded files' links are built on", .example = "http://127.0.0.1/api2"};
// Not live, unlike the back-end address: the web server mounts its upload folder once, in Init, so
// a new folder takes a restart.
inline constexpr Setting kUploadPath{.key = "project.uploadPath", .description = "folder of uploaded files, served under /upload/", .example = "/var/lib/stelvo/upload"};
inline constexpr Setting kCredentialKeyFile{.key = "project.credentialKeyFile", .description = "key file of the devices' stored logins (empty: credential.key beside the configuration file)", .example = "/var/lib/stelvo/key/credential.key"};
// 10485760 is 10 × 1048576, or 10 MiB, the same as kDefaultLogoLimit in the web server. Change the
// two together, because a value of 0 falls back to that constant.
inline constexpr Setting kMaxLogoSize{.key = "project.maxLogoSize", .type = Type::kInt, .fallback = "10485760", .reading = Reading::kLive, .description = "largest logo upload, bytes"};
// 2147483648 is 2 GiB, one more than a signed 32-bit integer can hold, so code that reads this
// needs a wider type. It matches kDefaultRomLimit.
inline constexpr Setting kMaxRomSize{.key = "project.maxRomSize", .type = Type::kInt, .fallback = "2147483648", .reading = Reading::kLive, .description = "largest firmware upload, bytes"};
// 1048576 is 1 MiB, matching kDefaultJsonLimit. One limit serves every route that takes JSON.
inline constexpr Setting kMaxJsonSize{.key = "project.maxJsonSize", .type = Type::kInt, .fallback = "1048576", .reading = Reading::kLive, .description = "largest JSON request body, bytes"};
// Counts logo and firmware uploads together, since the web server keeps a single counter of
// uploads being spooled.
inline constexpr Setting kMaxUploadsAtOnce{.key = "project.maxUploadsAtOnce", .type = Type::kInt, .fallback = "2", .reading = Reading::kLive, .description = "uploads received at once; more are answered busy"};
// Name a folder used for nothing else: files found in it at start are taken for leftovers of a
// stopped server and removed.
inline constexpr Setting kUploadTempPath{.key = "project.uploadTempPath", .description = "private folder of uploads in progress (empty: a new one below the system's temporary directory)", .example = "/var/lib/stelvo/upload-tmp"};
// A request for 5000 rows is cut to 1000 without an error. A request for 0 is not touched by this
// limit and gets the usual 20 rows.
inline constexpr Setting kMaxPageSize{.key = "project.maxPageSize", .type = Type::kInt, .fallback = "1000", .reading = Reading::kLive, .description = "most rows one list page answers"};
// Only the count can be set; the one-minute period is fixed where the web server creates its
// AddressRate.
inline constexpr Setting kMaxCaptchasPerMinute{.key = "project.maxCaptchasPerMinute", .type = Type::kInt, .fallback = "30", .reading = Reading::kLive, .description = "captcha images per client address and minute"};

// ---- http ----
inline constexpr Setting kMaxConnections{.key = "http.maxConnections", .type = Type::kInt, .fallback = "4096", .description = "connections served at once (fitted to the open-file limit)"};
// With both defaults, 16 addresses at their limit fill the server, as 16 × 256 = 4096. Raising
// this value lowers that number.
inline constexpr Setting kMaxConnectionsPerAddress{.key = "http.maxConnectionsPerAddress", .type = Type::kInt, .fallback = "256", .description = "connections one client address may hold"};
// The default list is empty, so no proxy's header is believed. List only proxies under your own
// control, because any client can write an X-Forwarded-For header itself.
inline constexpr Setting kTrustedProxies{.key = "http.trustedProxies", .type = Type::kList, .fallback = "[]", .description = "front proxies (addresses, CIDR ranges) whose X-Forwarded-For names the client"};
inline constexpr Setting kMaxHeaderCount{.key = "http.maxHeaderCount", .type = Type::kInt, .fallback = "100", .description = "header lines of one request"};
// Works beside the line count, and whichever limit is reached first applies: at both defaults, 100
// lines may average about 655 bytes.
inline constexpr Setting kMaxHeaderBytes{.key = "http.maxHeaderBytes", .type = Type::kInt, .fallback = "65536", .description = "bytes of one request head"};
// Durations carry their unit in the text. This one is also the grace period before
// http.minBodyRate begins to count.
inline constexpr Setting kHeaderTimeout{.key = "http.headerTimeout", .type = Type::kDuration, .fallback = "10s", .description = "time a request head has to arrive whole"};
// Concerns the quiet time between requests; a head that has begun to arrive falls under
// http.headerTimeout instead.
inline constexpr Setting kKeepAliveTimeout{.key = "http.keepAliveTimeout", .type = Type::kDuration, .fallback = "5s", .description = "an idle kept-alive connection is closed after this time"};
// A minimum rate, not a total time, so large uploads can finish however long they take. At exactly
// 1024 bytes per second a 1 MiB body needs 1024 seconds, about 17 minutes.
inline constexpr Setting kMinBodyRate{.key = "http.minBodyRate", .type = Type::kInt, .fallback = "1024", .description = "body bytes per second a client keeps up after the first headerTimeout"};

// ---- mysql (decoded whole) ----
inline constexpr Setting kMysqlType{.key = "mysql.type", .fallback = "mysql", .whole_section = true, .description = "mysql or postgres"};
// The section keeps the name mysql even when mysql.type selects postgres, so these keys describe
// either database.
inline constexpr Setting kMysqlHost{.key = "mysql.host", .fallback = "127.0.0.1", .whole_section = true, .description = "database host"};
// With 0 the port follows the engine, by convention 3306 for MySQL and 5432 for PostgreSQL, so
// switching mysql.type needs no second change here.
inline constexpr Setting kMysqlPort{.key = "mysql.port", .type = Type::kInt, .fallback = "0", .whole_section = true, .description = "database port (0: the engine's own)", .example = "3306"};
inline constexpr Setting kMysqlUsername{.key = "mysql.username", .whole_section = true, .description = "database user", .example = "stelvo"};
// Required and without a fallback, so the configuration has to supply it.
inline constexpr Setting kMysqlPassword{.key = "mysql.password", .secret = true, .required = true, .whole_section = true, .description = "database password"};
inline constexpr Setting kMysqlDatabase{.key = "mysql.database", .whole_section = true, .description = "database name", .example = "stelvo"};
inline constexpr Setting kMysqlSslMode{.key = "mysql.sslMode", .whole_section = true, .description = "TLS mode of the connection", .example = "disable"};
inline constexpr Setting kMysqlShowSql{.key = "mysql.showSql", .type = Type::kBool, .fallback = "false", .whole_section = true, .description = "log every statement"};
// The example differs from the fallback: a configuration copied from the example migrates at
// start, while one that omits the key does not.
inline constexpr Setting kMysqlAutoMigrate{.key = "mysql.autoMigrate", .type = Type::kBool, .fallback = "false", .whole_section = true, .description = "run the migrations at start", .example = "true"};
// Has to agree with mysql.type, since each engine has its own folder of migrations.
inline constexpr Setting kMysqlMigrationPath{.key = "mysql.migrationPath", .whole_section = true, .description = "folder of the migrations (migrations/mysql or migrations/postgres)", .example = "/usr/local/share/stelvo/migrations/mysql"};
inline constexpr Setting kMysqlBackupPath{.key = "mysql.backupPath", .whole_section = true, .description = "folder of the daily SQL dump (empty: none)"};
// A plain number of seconds, unlike the kDuration settings: write 30, not 30s.
inline constexpr Setting kMysqlStatementTimeout{.key = "mysql.statementTimeout", .type = Type::kInt, .fallback = "30", .whole_section = true, .description = "seconds a statement may wait for the server"};

// ---- redis (decoded whole) ----
inline constexpr Setting kRedisAddress{.key = "redis.address", .fallback = "127.0.0.1:6379", .whole_section = true, .description = "Redis host:port"};
// Required even though the address has a fallback, so a configuration without a redis section is
// incomplete.
inline constexpr Setting kRedisPassword{.key = "redis.password", .secret = true, .required = true, .whole_section = true, .description = "Redis password"};
inline constexpr Setting kRedisDb{.key = "redis.db", .type = Type::kInt, .fallback = "0", .whole_section = true, .description = "Redis database index"};

// ---- mqtt ----
inline constexpr Setting kMqttBroker{.key = "mqtt.broker", .description = "MQTT 3.1.1 broker host (port 8883)", .example = "127.0.0.1"};
// Because it is read at each connect, a changed password is used from the next connection on; an
// open one is not affected.
inline constexpr Setting kMqttPassword{.key = "mqtt.password", .reading = Reading::kLive, .secret = true, .required = true, .description = "broker account's password (read at each connect)"};
// Both sides compute signatures with this salt, so changing it here alone makes them disagree
// until the devices have the new one.
inline constexpr Setting kMqttSignSalt{.key = "mqtt.signSalt", .reading = Reading::kLive, .secret = true, .required = true, .description = "salt of recorder-control signatures, as the devices have it"};
inline constexpr Setting kMqttCaFile{.key = "mqtt.caFile", .reading = Reading::kLive, .description = "CA certificate (PEM) trusted for a TLS broker address"};

// ---- ftp ----
inline constexpr Setting kFtpPath{.key = "ftp.path", .description = "root of the local FTP tree that devices upload recordings to", .example = "/var/lib/stelvo/ftp"};
// The web server itself mounts the recordings under /ftp/. Links with another prefix reach them
// only if something in front maps that prefix back.
inline constexpr Setting kFtpRequestPath{.key = "ftp.requestPath", .description = "address prefix of the catalogue's media links", .example = "/ftp"};

// ---- ftp_server (decoded whole, at each use) ----
inline constexpr Setting kFtpServerHost{.key = "ftp_server.host", .reading = Reading::kLive, .whole_section = true, .description = "FTP server as the devices reach it", .example = "127.0.0.1"};
// The example, 21, is the standard FTP control port.
inline constexpr Setting kFtpServerPort{.key = "ftp_server.port", .type = Type::kInt, .fallback = "0", .reading = Reading::kLive, .whole_section = true, .description = "its port", .example = "21"};
inline constexpr Setting kFtpServerUsername{.key = "ftp_server.username", .reading = Reading::kLive, .whole_section = true, .description = "account the devices log in with", .example = "ftp"};
// Secret but not marked required, unlike the database and Redis passwords.
inline constexpr Setting kFtpServerPassword{.key = "ftp_server.password", .reading = Reading::kLive, .secret = true, .whole_section = true, .description = "its password"};

// ---- network ----
inline constexpr Setting kCommandTimeout{.key = "network.commandTimeout", .type = Type::kDuration, .fallback = "30s", .reading = Reading::kLive, .description = "time one host network command may run before it is killed"};

// ---- device ----
inline constexpr Setting kDefaultLogin{.key = "device.defaultLogin", .reading = Reading::kLive, .secret = true, .description = "the recording devices' factory login (user name and password)", .example = "admin"};
// A smaller number means a wider sweep: 22 allows 1024 IPv4 addresses, 16 allows 65536 and 32 a
// single one. Lower it to permit larger ranges.
inline constexpr Setting kDiscoveryMinPrefix{.key = "device.discoveryMinPrefix", .type = Type::kInt, .fallback = "22", .reading = Reading::kLive, .description = "widest range one discovery sweep accepts (prefix length, 16 to 32)"};

// ---- netdisk ----
inline constexpr Setting kNetdiskAppKey{.key = "netdisk.appKey", .secret = true, .description = "drive application's app key (32 characters)"};
inline constexpr Setting kNetdiskSecretKey{.key = "netdisk.secretKey", .secret = true, .description = "its secret key"};
inline constexpr Setting kNetdiskSignKey{.key = "netdisk.signKey", .secret = true, .description = "its sign key"};
inline constexpr Setting kNetdiskOauthHost{.key = "netdisk.oauthHost", .description = "drive's OAuth host (empty: the drive's own)"};
inline constexpr Setting kNetdiskApiHost{.key = "netdisk.apiHost", .description = "drive's file API host (empty: the drive's own)"};
// The three drive hosts are set separately, so overriding one leaves the others at the drive's
// own.
inline constexpr Setting kNetdiskUploadHost{.key = "netdisk.uploadHost", .description = "drive's upload host (empty: the drive's own)"};
inline constexpr Setting kNetdiskUserAgent{.key = "netdisk.userAgent", .description = "User-Agent the drive requires (empty: the drive's own)"};
// Replaces the system store and does not add to it, so the bundle must cover every drive host in
// use.
inline constexpr Setting kNetdiskCaFile{.key = "netdisk.caFile", .description = "CA bundle instead of the system store (tests)"};
inline constexpr Setting kNetdiskTimeout{.key = "netdisk.timeout", .type = Type::kDuration, .fallback = "5s", .description = "time of one drive exchange"};
// A 4 MiB part within 120 seconds needs about 35 kB per second; on a slower link, raise this
// value.
inline constexpr Setting kNetdiskUploadTimeout{.key = "netdisk.uploadTimeout", .type = Type::kDuration, .fallback = "120s", .description = "time of one 4 MiB part upload"};

// ---- monitor ----
inline constexpr Setting kMonitorAddress{.key = "monitor.address", .fallback = "127.0.0.1", .description = "address of the monitoring listener (port 28889)"};
// Live, so the lines can be switched off on a running server. The fallback agrees with the web
// server, where an empty setting also means on.
inline constexpr Setting kAccessLog{.key = "monitor.accessLog", .type = Type::kBool, .fallback = "true", .reading = Reading::kLive, .description = "one info line per API request"};

// ---- set by the program ----
inline constexpr Setting kAppVersion{.key = "app.version", .reading = Reading::kProgram, .description = "release text"};
// kProgram marks a value that the program supplies itself, so it does not belong in the
// configuration file.
inline constexpr Setting kAppBuild{.key = "app.build", .reading = Reading::kProgram, .description = "build time, Unix seconds"};
inline constexpr Setting kAppSupport{.key = "app.support", .reading = Reading::kProgram, .description = "support number"};
// clang-format on

// All of the above, in the order of the file's sections.
std::span<const Setting> All();

}  // namespace cmd::settings
