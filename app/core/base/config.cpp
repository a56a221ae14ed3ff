/*
 * Builds the process settings from a `.env` file overlaid by the environment, matching names in
 * any letter case. parse_dotenv turns the file text into a map and unquote cleans each value.
 * load_settings lower-cases every name and copies the known ones into Settings. get_settings does
 * this once per process and caches the record or the failure. master_password then insists on a
 * non-empty secret.
 */
#include "app/core/base/config.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/core/base/errors.h"
#include "app/core/base/text.h"

extern char** environ;

namespace orvanta::config {
namespace {

using text::lower;
using text::trim;

// A quoted value ends at the first matching quote, and anything after it is dropped. Inside double
// quotes, a backslash takes the next character literally, except that \n becomes a newline; single
// quotes keep everything as written. Example: "a\"b" gives a"b.
std::string unquote(const std::string& raw) {
  std::string v = trim(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) {
    char q = v.front();
    auto close = v.find(q, 1);
    if (close != std::string::npos) {
      std::string inner = v.substr(1, close - 1);
      if (q == '"') {
        std::string out;
        for (size_t i = 0; i < inner.size(); ++i) {
          if (inner[i] == '\\' && i + 1 < inner.size()) {
            char n = inner[++i];
            out += n == 'n' ? '\n' : n;
          } else {
            out += inner[i];
          }
        }
        return out;
      }
      return inner;
    }
  }
  // Unquoted values may carry a trailing comment after a blank.
  auto hash = v.find(" #");
  if (hash != std::string::npos) v = trim(v.substr(0, hash));
  return v;
}

std::optional<std::string> lookup(const std::map<std::string, std::string>& by_lower_name,
                                  const std::string& name) {
  auto it = by_lower_name.find(name);
  if (it == by_lower_name.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> process_environment() {
  std::map<std::string, std::string> env;
  // Entries without '=' are skipped; on a repeated name, emplace keeps the first one.
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

}  // namespace

std::map<std::string, std::string> parse_dotenv(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 byte-order mark
    first = false;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // The seven characters of "export " are cut, so "export A=1" reads as A=1.
    if (t.rfind("export ", 0) == 0) t = trim(t.substr(7));
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim(t.substr(0, eq));
    if (name.empty()) continue;
    // A name repeated in the file keeps its last value.
    out[name] = unquote(t.substr(eq + 1));
  }
  return out;
}

Settings load_settings(const std::map<std::string, std::string>& environment,
                       const std::filesystem::path& dotenv_file) {
  std::map<std::string, std::string> values;  // by lower-case name; environment wins
  std::ifstream f(dotenv_file, std::ios::binary);
  if (f) {
    std::stringstream ss;
    ss << f.rdbuf();
    // Lower-casing the keys makes lookups case-blind. The environment is copied after the file, so
    // its values overwrite the file's.
    for (auto& [k, v] : parse_dotenv(ss.str())) values[lower(k)] = v;
  }
  for (auto& [k, v] : environment) values[lower(k)] = v;

  Settings s;
  if (auto v = lookup(values, "fiel_master_password")) s.fiel_master_password = *v;
  if (auto v = lookup(values, "update_server_url")) s.update_server_url = *v;
  if (auto v = lookup(values, "lista_69b_url")) s.lista_69b_url = text::trim(*v);
  if (auto v = lookup(values, "db_path")) s.db_path = *v;
  if (auto v = lookup(values, "log_level")) s.log_level = *v;
  if (auto v = lookup(values, "admin_initial_password")) s.admin_initial_password = *v;
  return s;
}

void require_master_password(const Settings& settings) {
  if (settings.fiel_master_password.empty()) throw SettingsError(MISSING_MASTER_PASSWORD);
}

const std::string& master_password() {
  const Settings& s = get_settings();
  require_master_password(s);
  return s.fiel_master_password;
}

const Settings& get_settings() {
  static std::once_flag once;
  static Settings settings;
  static std::exception_ptr failure;
  // The relative ".env" is resolved against the current working directory. A failure is kept and
  // rethrown on every later call, because loading is never retried.
  std::call_once(once, [] {
    try {
      settings = load_settings(process_environment(), ".env");
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  return settings;
}

}  // namespace orvanta::config
