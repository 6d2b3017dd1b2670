#pragma once
// Loading of the configuration file at start-up.
#include <chrono>
#include <filesystem>
#include <vector>

#include "framework/config/config.h"

namespace init {

// The directories the program searches, in order.
std::vector<std::filesystem::path> DefaultConfigDirs();

// Finds and reads the configuration file (always as YAML) in the
// directories, starts its watch and turns the environment override on. On
// failure the error is logged and returned.
framework::errors::Status loadConfig(framework::config::Store& store, const std::vector<std::filesystem::path>& dirs,
                                     std::chrono::milliseconds watch_poll = std::chrono::seconds(2));

// loadConfig, and on failure the panic line "load config error: ..." and the
// end of the process.
void MustLoadConfig(framework::config::Store& store, const std::vector<std::filesystem::path>& dirs);

}  // namespace init
