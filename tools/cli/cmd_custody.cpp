#include "tools/cli/cli.h"

namespace orvanta::cli {

std::vector<Command> custody_commands() { return {}; }

}  // namespace orvanta::cli
