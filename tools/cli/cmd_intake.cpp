#include "tools/cli/cli.h"

namespace orvanta::cli {

std::vector<Command> intake_commands() { return {}; }

}  // namespace orvanta::cli
