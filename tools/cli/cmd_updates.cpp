/*
 * Registers the "updates" command group with two leaves: check asks update_client whether an
 * update exists and prints its answer as JSON, and download fetches an update described entirely
 * by flags and prints the path it was saved to.
 */
#include "app/core/updates/update_client.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {

namespace {

int check(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--url"});
  if (!o.positional.empty()) throw UsageError("updates check no recibe argumentos sueltos.");
  // An absent --url is passed on as an empty optional rather than refused.
  print_json(update_client::to_json(update_client::check_for_updates(o.get("--url"))));
  return 0;
}

int download(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--url", "--sha256", "--out"});
  if (!o.positional.empty()) throw UsageError("updates download no recibe argumentos sueltos.");
  update_client::UpdateInfo info;
  // No check is made first: the flags alone describe an available update, with --url required and
  // --sha256 passed through unset when absent.
  info.update_available = true;
  info.download_url = o.require("--url");
  info.checksum_sha256 = o.get("--sha256");
  std::optional<std::filesystem::path> out;
  // Without --out, out stays empty and download_update gets no destination.
  if (auto p = o.get("--out")) out = *p;
  auto path = update_client::download_update(info, out);
  print_json(json::Json{{"path", path.string()}});
  return 0;
}

}  // namespace

std::vector<Command> update_commands() {
  return {group("updates",
                {
                    leaf("check", "updates check [--url BASE]", check),
                    leaf("download", "updates download --url URL [--sha256 HEX] [--out PATH]", download),
                })};
}

}  // namespace orvanta::cli
