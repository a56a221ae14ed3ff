/*
 * Registers init, which refuses any argument, creates and seeds the database and prints its path
 * as JSON, and version, which declares no needs and prints the application's name, version string
 * and version code.
 */
#include "app/core/base/app_version.h"
#include "app/core/data/db.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {

std::vector<Command> foundation_commands() {
  return {
      leaf("init", "init",
           [](const std::vector<std::string>& args) {
             if (!args.empty()) throw UsageError("init no recibe argumentos.");
             db::init_db();
             db::seed_default();
             print_json(json::Json{{"db_path", db::DB_PATH().string()}});
             return 0;
           },
           {.database = true}),
      leaf("version", "version",
           [](const std::vector<std::string>&) {
             print_json(json::Json{{"app_name", app_version::APP_NAME},
                                   {"version", app_version::current_version().str()},
                                   {"version_code", app_version::APP_VERSION_CODE}});
             return 0;
           }),
  };
}

}  // namespace orvanta::cli
