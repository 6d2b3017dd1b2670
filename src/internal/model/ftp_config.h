#pragma once
// The devices' FTP upload settings, from the configuration section
// "ftp_server" (keys matched without regard to case).
#include <cstdint>
#include <string>

#include "framework/config/config.h"
#include "framework/utils/errors/errors.h"

namespace internal::model {

struct FTPConfig {
  std::string Host;                // "host": as the devices reach it
  std::int64_t Port = 0;           // "port"
  std::string Username;            // "username"
  std::string Password;            // "password"
  bool ResourceUpload = false;     // "resource_upload"
  bool AutoUpload = false;         // "auto_upload"
  bool LoadHistory = false;        // "load_history"
  bool DeleteAfterUpload = false;  // "delete_after_upload"
  bool TimeUpload = false;         // "time_upload": only inside the window
  std::string TimeStart;           // "time_start": "HH:MM"
  std::string TimeEnd;             // "time_end": "HH:MM"
};

// Decodes a section; a value of the wrong kind is an error naming its key.
framework::errors::Result<FTPConfig> NewFTPConfig(const framework::config::Section& section);

}  // namespace internal::model
