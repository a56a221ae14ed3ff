/*
 * Turns a command-line call into one handler run over a tree of Command values. resolve walks the
 * words down the groups by name. Along the way it answers help requests and wrong calls by
 * printing usage and setting an exit code. Otherwise it hands the leftover words to the command it
 * reached. run calls that handler and turns a UsageError into exit 2 with the usage, and any other
 * std::exception into exit 1. Handlers split their words with parse_options and write results with
 * print_json and print_progress.
 */
#include "tools/cli/cli.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace orvanta::cli {
namespace {

bool asks_for_help(const std::string& word) { return word == "--help" || word == "-h"; }

// The whole text is built first, then written with one fputs and flushed, so the usage appears as
// a single block before the caller returns its exit code.
void write_usage(std::FILE* to, const std::string& call, const std::vector<std::string>& lines) {
  std::string text = "Uso: orvanta-cli " + call + "\n";
  for (const auto& l : lines) text += "  " + l + "\n";
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

// A command with no members prints its own usage line. A group prints "PATH ACCIÓN [ARGUMENTOS]"
// followed by every line usage_lines collects, which includes the group's own usage when it also
// has a handler.
void write_usage(std::FILE* to, const Command& command, const std::string& path) {
  if (command.subcommands.empty()) {
    write_usage(to, command.usage, {});
  } else {
    write_usage(to, path + " ACCIÓN [ARGUMENTOS]", usage_lines(command));
  }
}

// Linear search, so with duplicate names the first in table order wins. Returns null when nothing
// matches, which callers treat as an unknown word.
const Command* find_command(const std::vector<Command>& commands, const std::string& name) {
  for (const auto& c : commands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

Command leaf(std::string name, std::string usage, Handler run, Needs needs) {
  Command c;
  c.name = std::move(name);
  c.usage = std::move(usage);
  c.run = std::move(run);
  c.needs = needs;
  return c;
}

Command group(std::string name, std::vector<Command> subcommands) {
  Command c;
  c.name = std::move(name);
  c.subcommands = std::move(subcommands);
  return c;
}

// Depth-first, with a command's own line before its members' lines. A group without a handler, or
// with an empty usage, adds only its members' lines. For example, "bank" yields "bank parse ...",
// then "bank account add ...", "bank account list", and so on.
std::vector<std::string> usage_lines(const Command& command) {
  std::vector<std::string> out;
  if (command.run && !command.usage.empty()) out.push_back(command.usage);
  for (const auto& sub : command.subcommands) {
    auto lines = usage_lines(sub);
    out.insert(out.end(), lines.begin(), lines.end());
  }
  return out;
}

Call resolve(const std::vector<Command>& commands, const std::vector<std::string>& words) {
  Call call;
  std::vector<std::string> top_lines;
  for (const auto& c : commands) {
    auto lines = usage_lines(c);
    top_lines.insert(top_lines.end(), lines.begin(), lines.end());
  }
  // With no words, the usage goes to standard error with exit 2. With "-h" or "--help" first, it
  // goes to standard output with exit 0. In both cases command stays null.
  if (words.empty() || asks_for_help(words[0])) {
    const bool help = !words.empty();
    write_usage(help ? stdout : stderr, "COMANDO [ARGUMENTOS]", top_lines);
    call.exit_code = help ? 0 : 2;
    return call;
  }
  const Command* command = find_command(commands, words[0]);
  if (!command) {
    std::fprintf(stderr, "Comando desconocido: %s\n", words[0].c_str());
    write_usage(stderr, "COMANDO [ARGUMENTOS]", top_lines);
    call.exit_code = 2;
    return call;
  }
  // path collects the names walked so far for messages and usage. next indexes the first word not
  // yet consumed.
  std::string path = command->name;
  std::size_t next = 1;
  // Down the groups, as long as the next word names a member.
  while (!command->subcommands.empty()) {
    // Help at a group level prints that group's usage to standard output and leaves exit_code at
    // 0.
    if (next < words.size() && asks_for_help(words[next])) {
      write_usage(stdout, *command, path);
      return call;
    }
    const Command* sub = next < words.size() ? find_command(command->subcommands, words[next]) : nullptr;
    if (sub) {
      command = sub;
      path += " " + sub->name;
      ++next;
      continue;
    }
    // A group that also has a handler stops here and keeps the unmatched word, or no word at all,
    // as its own args instead of failing.
    if (command->run) break;
    if (next >= words.size()) {
      std::fprintf(stderr, "Falta la acción de %s.\n", path.c_str());
    } else {
      std::fprintf(stderr, "Acción desconocida de %s: %s\n", path.c_str(), words[next].c_str());
    }
    write_usage(stderr, *command, path);
    call.exit_code = 2;
    return call;
  }
  // next never exceeds words.size(), so the range is valid. For example,
  // {"bank","account","add","--name","N"} ends with path "bank account add", next 3, and args
  // {"--name","N"}.
  call.args.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
  // A command's own words never include these two, so they mean help wherever they stand.
  for (const auto& w : call.args) {
    // Help among the args clears them and returns with a null command and exit 0. Callers must
    // therefore check command before calling run.
    if (asks_for_help(w)) {
      write_usage(stdout, *command, path);
      call.args.clear();
      return call;
    }
  }
  call.command = command;
  return call;
}

// The handler's return value passes through unchanged. Exceptions not derived from std::exception
// are not caught here.
int run(const Command& command, const std::vector<std::string>& args) {
  try {
    return command.run(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    // Only the leaf's own usage line is printed, not any member lines.
    write_usage(stderr, command.usage, {});
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

std::optional<std::string> Options::get(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// Throws UsageError, so inside a handler a missing option ends as exit 2 with the usage.
std::string Options::require(const std::string& name) const {
  auto v = get(name);
  if (!v) throw UsageError("Falta la opción " + name + ".");
  return *v;
}

// Only words starting with "--" and longer than two characters are options. A bare "--" or "-5"
// stays positional. A value option takes the next word whatever it is, and when an option repeats,
// the last value wins. Example: {"a","--cuenta","7","--force"} gives values {--cuenta:7}, flags
// {--force}, positional {a}.
Options parse_options(const std::vector<std::string>& words, const std::set<std::string>& with_value,
                      const std::set<std::string>& flags) {
  Options o;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.rfind("--", 0) == 0 && w.size() > 2) {
      if (with_value.count(w)) {
        if (i + 1 >= words.size()) throw UsageError("La opción " + w + " necesita un valor.");
        o.values[w] = words[++i];
      } else if (flags.count(w)) {
        o.flags.insert(w);
      } else {
        throw UsageError("Opción desconocida: " + w);
      }
    } else {
      o.positional.push_back(w);
    }
  }
  return o;
}

// One fwrite and a flush per value, so each JSON document is exactly one line on standard output.
void print_json(const json::Json& value) {
  std::string line = json::dump(value);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void print_progress(const std::string& label, long long done, long long total) {
  // static, so whether standard error is a terminal is checked once per process.
  static const bool tty = isatty(STDERR_FILENO) != 0;
  if (tty) {
    // On a terminal, "\r" rewrites the same line and a newline is added only once done reaches
    // total. Otherwise each call writes its own line, e.g. "label: 3/10".
    std::fprintf(stderr, "\r%s: %lld/%lld", label.c_str(), done, total);
    if (done >= total) std::fputc('\n', stderr);
  } else {
    std::fprintf(stderr, "%s: %lld/%lld\n", label.c_str(), done, total);
  }
  std::fflush(stderr);
}

}  // namespace orvanta::cli
