/*
 * Keeps one process-wide set of named spdlog loggers, all writing through a single distributing
 * sink and guarded by one mutex. get creates a logger on first request with the current level and
 * returns the same one afterwards. configure changes the level of every existing logger and of
 * those made later. Every line takes make_formatter's pattern, whose level field comes from
 * LevelFlag.
 */
#include "app/core/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "app/core/errors.h"

namespace orvanta::log {
namespace {

// Level names as the log line shows them.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
      // trace has no name of its own and is shown as DEBUG.
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: name = "NOTSET"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Logger, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink;
  spdlog::level::level_enum level = spdlog::level::info;

  Registry() : sink(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    sink->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    // The dist sink passes this formatter only to the sinks it already holds, so
    // set_sink_for_tests formats each new sink before installing it.
    sink->set_formatter(make_formatter());
  }

  static std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %n: %v");
    return f;
  }
};

Registry& registry() {
  // Built on first use; a function-local static is initialised once even when threads race to it.
  static Registry r;
  return r;
}

}  // namespace

// Case-insensitive, so "warn" and "WARNING" both give warn. NOTSET maps to trace so every message
// passes, and an unknown name falls back to info.
spdlog::level::level_enum parse_level(std::string_view level_name) {
  std::string up(level_name);
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  if (up == "DEBUG") return spdlog::level::debug;
  if (up == "INFO") return spdlog::level::info;
  if (up == "WARNING" || up == "WARN") return spdlog::level::warn;
  if (up == "ERROR") return spdlog::level::err;
  if (up == "CRITICAL" || up == "FATAL") return spdlog::level::critical;
  if (up == "NOTSET") return spdlog::level::trace;
  return spdlog::level::info;
}

void configure(std::string_view level_name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = parse_level(level_name);
  for (auto& [_, logger] : r.loggers) logger->set_level(r.level);
}

Logger get(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(name);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(name, r.sink);
  logger->set_level(r.level);
  // Flushes after every message, since every level is at or above trace.
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(name, logger);
  return logger;
}

void exception(const Logger& logger, std::string_view message, const std::exception& e) {
  logger->error("{}\n{}: {}", message, error_kind(e), e.what());
}

// A null pointer logs the message alone; anything thrown that is not a std::exception is logged
// with "unknown failure".
void exception(const Logger& logger, std::string_view message, std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
    logger->error("{}", message);
  } catch (const std::exception& ex) {
    exception(logger, message, ex);
  } catch (...) {
    logger->error("{}\nunknown failure", message);
  }
}

void set_sink_for_tests(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // set_sinks replaces every sink of the shared one; a null argument puts back a fresh stderr
  // sink.
  if (sink) {
    sink->set_formatter(Registry::make_formatter());
    r.sink->set_sinks({std::move(sink)});
  } else {
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_formatter(Registry::make_formatter());
    r.sink->set_sinks({std::move(err)});
  }
}

}  // namespace orvanta::log
