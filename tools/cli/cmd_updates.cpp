#include "tools/cli/cli.h"

namespace orvanta::cli {

std::vector<Command> update_commands() { return {}; }

}  // namespace orvanta::cli
