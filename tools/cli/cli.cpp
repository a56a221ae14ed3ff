#include "tools/cli/cli.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace orvanta::cli {

std::optional<std::string> Options::get(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::string Options::require(const std::string& name) const {
  auto v = get(name);
  if (!v) throw UsageError("Falta la opción " + name + ".");
  return *v;
}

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

void print_json(const json::Json& value) {
  std::string line = json::dump(value);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void print_progress(const std::string& label, long long done, long long total) {
  static const bool tty = isatty(STDERR_FILENO) != 0;
  if (tty) {
    std::fprintf(stderr, "\r%s: %lld/%lld", label.c_str(), done, total);
    if (done >= total) std::fputc('\n', stderr);
  } else {
    std::fprintf(stderr, "%s: %lld/%lld\n", label.c_str(), done, total);
  }
  std::fflush(stderr);
}

}  // namespace orvanta::cli
