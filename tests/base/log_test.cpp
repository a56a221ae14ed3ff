#include "app/core/base/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "app/core/base/errors.h"

namespace orvanta::log {
namespace {

class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override { set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)); }
  void TearDown() override {
    set_sink_for_tests(nullptr);
    configure("INFO");
  }
  std::ostringstream out_;
};

TEST_F(LogCapture, LineFormat) {
  configure("INFO");
  get("app.core.db")->warn("Algo pasó: {}", 3);
  std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[WARNING\] app\.core\.db: Algo pasó: 3\n$)");
  EXPECT_TRUE(std::regex_match(out_.str(), line)) << out_.str();
}

TEST_F(LogCapture, LevelNamesInTheLine) {
  configure("DEBUG");
  auto l = get("orvanta");
  l->debug("d");
  l->info("i");
  l->error("e");
  l->critical("c");
  std::string s = out_.str();
  EXPECT_NE(s.find("[DEBUG] orvanta: d"), std::string::npos);
  EXPECT_NE(s.find("[INFO] orvanta: i"), std::string::npos);
  EXPECT_NE(s.find("[ERROR] orvanta: e"), std::string::npos);
  EXPECT_NE(s.find("[CRITICAL] orvanta: c"), std::string::npos);
}

TEST_F(LogCapture, LowerCaseDebugWritesDebugAndUnknownNameMeansInfo) {
  configure("debug");
  get("m")->debug("visible");
  EXPECT_NE(out_.str().find("visible"), std::string::npos);
  out_.str("");
  configure("verbose");
  get("m")->debug("hidden");
  get("m")->info("shown");
  EXPECT_EQ(out_.str().find("hidden"), std::string::npos);
  EXPECT_NE(out_.str().find("shown"), std::string::npos);
}

TEST(LogLevels, Table) {
  struct Case {
    const char* name;
    spdlog::level::level_enum level;
  } cases[] = {
      {"DEBUG", spdlog::level::debug},
      {"debug", spdlog::level::debug},
      {"Info", spdlog::level::info},
      {"WARNING", spdlog::level::warn},
      {"warn", spdlog::level::warn},
      {"ERROR", spdlog::level::err},
      {"CRITICAL", spdlog::level::critical},
      {"fatal", spdlog::level::critical},
      {"NOTSET", spdlog::level::trace},
      {"verbose", spdlog::level::info},
      {"", spdlog::level::info},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_level(c.name), c.level) << c.name;
}

TEST_F(LogCapture, ExceptionWritesErrorThenTheFailure) {
  configure("INFO");
  exception(get("orvanta"), "No se pudo inicializar la BD local.", ValueError("RFC no encontrado."));
  std::string s = out_.str();
  EXPECT_NE(s.find("[ERROR] orvanta: No se pudo inicializar la BD local.\nValueError: RFC no encontrado."),
            std::string::npos)
      << s;
}

// A file name is outside input: a line break in it must not start a line that passes for a record.
TEST_F(LogCapture, ControlCharactersFromOutsideStayOnTheirLine) {
  configure("INFO");
  const std::string forged =
      "a.xml\n2024-01-01 00:00:00,000 [INFO] orvanta: Importación completa\r\x1b[2J\t\x7f";
  get("app.core.services.import_service")->warn("Archivo omitido: {}", forged);
  const std::string s = out_.str();
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1) << s;
  EXPECT_NE(s.find("Archivo omitido: a.xml\\n2024-01-01 00:00:00,000 [INFO] orvanta: Importación "
                   "completa\\r\\x1b[2J\\t\\x7f\n"),
            std::string::npos)
      << s;

  // The failure's own line stays, and the values on both lines are escaped.
  out_.str("");
  exception(get("orvanta"), "Falló x.xml\nfalso", IOError("No se pudo leer el archivo b\n.xml"));
  EXPECT_EQ(out_.str().substr(out_.str().find("[ERROR]")),
            "[ERROR] orvanta: Falló x.xml\\nfalso\nIOError: No se pudo leer el archivo b\\n.xml\n");
  // ...and only for that record.
  out_.str("");
  get("orvanta")->error("{}\n", "x");
  EXPECT_NE(out_.str().find("orvanta: x\\n\n"), std::string::npos) << out_.str();
}

}  // namespace
}  // namespace orvanta::log
