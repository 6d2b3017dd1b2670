/*
 * Gathers the header's settings into one constant array and hands it out as a read-only view. Code
 * that needs the whole list walks that view instead of naming each constant.
 */
#include "cmd/settings/list.h"

#include <array>

namespace cmd::settings {

namespace {

// The array's length is deduced from its entries. A setting declared in the header but not added
// here still works by name, yet is absent from All(), so both places have to change together.
constexpr std::array kAll{
    kProjectEnv,
    kProjectFrontend,
    kProjectBackend,
    kUploadPath,
    kCredentialKeyFile,
    kMaxLogoSize,
    kMaxRomSize,
    kMaxJsonSize,
    kMaxUploadsAtOnce,
    kUploadTempPath,
    kMaxPageSize,
    kMaxCaptchasPerMinute,
    //
    kMaxConnections,
    kMaxConnectionsPerAddress,
    kTrustedProxies,
    kMaxHeaderCount,
    kMaxHeaderBytes,
    kHeaderTimeout,
    kKeepAliveTimeout,
    kMinBodyRate,
    //
    kMysqlType,
    kMysqlHost,
    kMysqlPort,
    kMysqlUsername,
    kMysqlPassword,
    kMysqlDatabase,
    kMysqlSslMode,
    kMysqlShowSql,
    kMysqlAutoMigrate,
    kMysqlMigrationPath,
    kMysqlBackupPath,
    kMysqlStatementTimeout,
    //
    kRedisAddress,
    kRedisPassword,
    kRedisDb,
    //
    kMqttBroker,
    kMqttPassword,
    kMqttSignSalt,
    kMqttCaFile,
    //
    kFtpPath,
    kFtpRequestPath,
    kFtpServerHost,
    kFtpServerPort,
    kFtpServerUsername,
    kFtpServerPassword,
    //
    kCommandTimeout,
    kDefaultLogin,
    kDiscoveryMinPrefix,
    //
    kNetdiskAppKey,
    kNetdiskSecretKey,
    kNetdiskSignKey,
    kNetdiskOauthHost,
    kNetdiskApiHost,
    kNetdiskUploadHost,
    kNetdiskUserAgent,
    kNetdiskCaFile,
    kNetdiskTimeout,
    kNetdiskUploadTimeout,
    //
    kMonitorAddress,
    kAccessLog,
    //
    kAppVersion,
    kAppBuild,
    kAppSupport,
};

}  // namespace

// The view stays valid for the program's whole run, because the array has static storage.
std::span<const Setting> All() { return kAll; }

}  // namespace cmd::settings
