#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace orvanta::config {

struct Settings {
  std::string fiel_master_password;
  std::string update_server_url = "http://localhost:8000";
  std::string db_path = "data/orvanta.db";
  std::string log_level = "INFO";
  std::string admin_initial_password;
};

// Reads the settings from an environment (names in any letter case) over a `.env` file.
// Throws SettingsError when fiel_master_password is missing or empty.
Settings load_settings(const std::map<std::string, std::string>& environment,
                       const std::filesystem::path& dotenv_file);

// The process's settings: read once from the process environment and ./.env, the same record after.
const Settings& get_settings();

// Parses `.env` text: NAME=VALUE lines, blank lines, # comments, optional `export `, quoted values.
std::map<std::string, std::string> parse_dotenv(const std::string& text);

}  // namespace orvanta::config
