#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace orvanta::cli {

// A wrong call: printed with the usage, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A subcommand: `name` is the first word ("import") or a group ("rfc"); it receives the words after it.
struct Command {
  std::string name;
  std::string usage;
  std::function<int(const std::vector<std::string>&)> run;
};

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

}  // namespace orvanta::cli
