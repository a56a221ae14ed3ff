#pragma once

#include <spdlog/logger.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace orvanta::log {

using Logger = std::shared_ptr<spdlog::logger>;

// Sets the lowest level written, from a setting value (DEBUG, INFO, WARNING/WARN, ERROR,
// CRITICAL/FATAL, NOTSET; any letter case; anything else means INFO). Call once at program load.
void configure(std::string_view level_name);

// Maps a level name as the setting accepts it; exposed for tests.
spdlog::level::level_enum parse_level(std::string_view level_name);

// The logger of a module, named by its dotted path ("app.core.db"); created on first use.
Logger get(const std::string& name);

// Writes `message` at ERROR, then the failure's kind and description on the next lines.
void exception(const Logger& logger, std::string_view message, const std::exception& e);
void exception(const Logger& logger, std::string_view message, std::exception_ptr e);

// Redirects every logger to another sink (tests capture lines this way); nullptr restores stderr.
void set_sink_for_tests(std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace orvanta::log
