#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace orvanta::config {

struct Settings {
  std::string fiel_master_password;
  std::string update_server_url = "http://localhost:8000";
  // Where the 69-B list is downloaded from; empty for SAT's own address.
  std::string lista_69b_url;
  std::string db_path = "data/orvanta.db";
  std::string log_level = "INFO";
  std::string admin_initial_password;
};

// Reads the settings from an environment (names in any letter case) over a `.env` file. A missing
// master secret is no failure here: most work never touches an e.firma, and what does asks for it
// with require_master_password.
Settings load_settings(const std::map<std::string, std::string>& environment,
                       const std::filesystem::path& dotenv_file);

// The process's settings: read once from the process environment and ./.env, the same record after.
const Settings& get_settings();

inline constexpr const char* MISSING_MASTER_PASSWORD =
    "Falta FIEL_MASTER_PASSWORD: defínala en el entorno o en el archivo .env antes de iniciar.";

// Throws SettingsError(MISSING_MASTER_PASSWORD) when the settings carry no master secret.
void require_master_password(const Settings& settings);

// The process's master secret; SettingsError(MISSING_MASTER_PASSWORD) when there is none, so that
// nothing is ever sealed or opened under an empty secret.
const std::string& master_password();

// Parses `.env` text: NAME=VALUE lines, blank lines, # comments, optional `export `, quoted values.
std::map<std::string, std::string> parse_dotenv(const std::string& text);

}  // namespace orvanta::config
