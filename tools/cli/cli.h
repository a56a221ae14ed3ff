#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/base/json.h"

namespace orvanta::cli {

// A wrong call: printed with the usage, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a command needs prepared before it runs. A command that needs nothing runs without the master
// secret and never creates the database or its folder.
struct Needs {
  bool database = false;
  bool master_secret = false;
};

using Handler = std::function<int(const std::vector<std::string>&)>;

// A command of the table: a leaf (`run`), a group of sub-commands ("rfc" with "add", "list", ...), or
// both (a group whose first word, when it names no sub-command, goes to its own `run`). A handler
// receives the words after its name. `usage` is a leaf's whole call ("rfc add RFC [...]"); a group's
// usage is made of its members'.
struct Command {
  std::string name;
  std::string usage;
  Handler run;
  std::vector<Command> subcommands;
  Needs needs;
};

Command leaf(std::string name, std::string usage, Handler run, Needs needs = {});
Command group(std::string name, std::vector<Command> subcommands);

// The command a call names, and the words left for it. When the call asks for help (--help or -h at
// any level) or is wrong before reaching a command, `command` is null and `exit_code` says how it
// ended: help printed to standard output, 0; the usage on standard error, 2.
struct Call {
  const Command* command = nullptr;
  std::vector<std::string> args;
  int exit_code = 0;
};
Call resolve(const std::vector<Command>& commands, const std::vector<std::string>& words);

// Runs the resolved command: a UsageError prints its message and the command's usage (exit 2), any
// other failure its message (exit 1).
int run(const Command& command, const std::vector<std::string>& args);

// The calls a command accepts, its own and its sub-commands', one per line, in table order.
std::vector<std::string> usage_lines(const Command& command);

// Parsed words: options "--name value" or "--flag", and the positional words in order.
struct Options {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;

  std::optional<std::string> get(const std::string& name) const;
  std::string require(const std::string& name) const;
  bool has(const std::string& flag) const { return flags.count(flag) > 0; }
};

// Options that take a value and flags that stand alone; anything else starting with "--" is a UsageError.
Options parse_options(const std::vector<std::string>& words, const std::set<std::string>& with_value,
                      const std::set<std::string>& flags = {});

// Prints JSON on one line to standard output with the project's one JSON writer.
void print_json(const json::Json& value);

// Progress "label: done/total" on standard error, overwriting the line on a terminal.
void print_progress(const std::string& label, long long done, long long total);

// Commands of each area; each lives in its own file.
std::vector<Command> foundation_commands();
std::vector<Command> intake_commands();
std::vector<Command> validation_commands();
std::vector<Command> custody_commands();
std::vector<Command> update_commands();
std::vector<Command> download_commands();
std::vector<Command> schedule_commands();
std::vector<Command> report_commands();
std::vector<Command> bank_commands();
std::vector<Command> metadatos_commands();

}  // namespace orvanta::cli
