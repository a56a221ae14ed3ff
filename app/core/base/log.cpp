#include "app/core/base/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>

#include "app/core/base/errors.h"
#include "app/core/base/text.h"

namespace orvanta::log {
namespace {

// Level names as the log line shows them.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "CRITICAL";
        break;
      default:
        name = "NOTSET";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The offset of the one line break that log::exception() puts between its message and the failure,
// for the formatter of the record being written on this thread; npos otherwise.
thread_local std::size_t deliberate_break = std::string::npos;

// The message with every control character written as a visible escape (\n, \r, \t, \xHH), so that
// a value from outside (a file name, a text from SAT) can never start a line of its own and pass for
// another log record. Only the break that log::exception() puts there itself stays a real one.
class EscapedMessage : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c >= 0x20 && c != 0x7F) || (c == '\n' && i == deliberate_break)) {
        dest.push_back(static_cast<char>(c));
        continue;
      }
      char esc[5] = {'\\', 'x', 0, 0, 0};
      std::size_t len = 4;
      if (c == '\n' || c == '\r' || c == '\t') {
        esc[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        len = 2;
      } else {
        static constexpr char hex[] = "0123456789abcdef";
        esc[2] = hex[c >> 4];
        esc[3] = hex[c & 0xF];
      }
      dest.append(esc, esc + len);
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedMessage>(); }
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Logger, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink;
  spdlog::level::level_enum level = spdlog::level::info;

  Registry() : sink(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    sink->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    sink->set_formatter(make_formatter());
  }

  static std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<LevelFlag>('*').add_flag<EscapedMessage>('&').set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %n: %&");
    return f;
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

spdlog::level::level_enum parse_level(std::string_view level_name) {
  const std::string up = text::upper(level_name);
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
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(name, logger);
  return logger;
}

void exception(const Logger& logger, std::string_view message, const std::exception& e) {
  // Formatting and writing happen on this thread, inside the call: the mark holds for this record only.
  deliberate_break = message.size();
  try {
    logger->error("{}\n{}: {}", message, error_kind(e), e.what());
  } catch (...) {
    deliberate_break = std::string::npos;
    throw;
  }
  deliberate_break = std::string::npos;
}

void exception(const Logger& logger, std::string_view message, std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
    logger->error("{}", message);
  } catch (const std::exception& ex) {
    exception(logger, message, ex);
  } catch (...) {
    deliberate_break = message.size();
    logger->error("{}\nunknown failure", message);
    deliberate_break = std::string::npos;
  }
}

void set_sink_for_tests(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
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
