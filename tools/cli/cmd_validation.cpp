#include "tools/cli/cli.h"

namespace orvanta::cli {

std::vector<Command> validation_commands() { return {}; }

}  // namespace orvanta::cli
