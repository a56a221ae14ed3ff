#include "app/core/services/update_client.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {

std::vector<Command> update_commands() {
  return {
      {"updates", "updates check [--url BASE] | updates download --url URL [--sha256 HEX] [--out PATH]",
       [](const std::vector<std::string>& args) {
         if (args.empty()) throw UsageError("Falta la acción: check o download.");
         std::vector<std::string> rest(args.begin() + 1, args.end());
         if (args[0] == "check") {
           Options o = parse_options(rest, {"--url"});
           if (!o.positional.empty()) throw UsageError("updates check no recibe argumentos sueltos.");
           print_json(update_client::to_json(update_client::check_for_updates(o.get("--url"))));
           return 0;
         }
         if (args[0] == "download") {
           Options o = parse_options(rest, {"--url", "--sha256", "--out"});
           if (!o.positional.empty()) throw UsageError("updates download no recibe argumentos sueltos.");
           update_client::UpdateInfo info;
           info.update_available = true;
           info.download_url = o.require("--url");
           info.checksum_sha256 = o.get("--sha256");
           std::optional<std::filesystem::path> out;
           if (auto p = o.get("--out")) out = *p;
           auto path = update_client::download_update(info, out);
           print_json(json::Json{{"path", path.string()}});
           return 0;
         }
         throw UsageError("Acción desconocida: " + args[0]);
       }},
  };
}

}  // namespace orvanta::cli
