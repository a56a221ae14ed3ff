/*
 * Covers settings loading. load_settings merges an environment map with a dotenv file: the
 * environment wins, names match in any letter case, and absent keys get defaults. The master
 * secret is not checked until require_master_password is called. parse_dotenv is tested on its own
 * for the line syntax it accepts.
 */
#include "app/core/base/config.h"

#include <gtest/gtest.h>

#include "app/core/base/errors.h"
#include "tests/support/test_support.h"

namespace orvanta::config {
namespace {

using test::TempDir;

TEST(Settings, EnvironmentWinsOverDotenvInAnyLetterCase) {
  TempDir dir;
  // The file holds a comment, a blank line, an export prefix, a quoted path with a space, a
  // trailing comment and an unknown name, so one load passes through each line form.
  test::write_file(dir / ".env",
                   "# firm settings\n"
                   "\n"
                   "export FIEL_MASTER_PASSWORD='from-file'\n"
                   "db_path=\"/tmp/x y/orvanta.db\"\n"
                   "LOG_LEVEL=debug # noisy\n"
                   "UNKNOWN_NAME=ignored\n");
  Settings s = load_settings(
      {{"fiel_master_password", "from-env"}, {"Update_Server_Url", "https://upd.example"}}, dir / ".env");
  EXPECT_EQ(s.fiel_master_password, "from-env");
  EXPECT_EQ(s.update_server_url, "https://upd.example");
  EXPECT_EQ(s.db_path, "/tmp/x y/orvanta.db");
  EXPECT_EQ(s.log_level, "debug");
  // Absent from both sources, this key ends up empty.
  EXPECT_EQ(s.admin_initial_password, "");
}

TEST(Settings, DefaultsWhenOnlyTheSecretIsGiven) {
  TempDir dir;
  Settings s = load_settings({{"FIEL_MASTER_PASSWORD", "x"}}, dir / "missing.env");
  EXPECT_EQ(s.db_path, "data/orvanta.db");
  EXPECT_EQ(s.log_level, "INFO");
  EXPECT_EQ(s.update_server_url, "http://localhost:8000");
}

// Settings load without the master secret (most commands never need it); what needs it asks, and
// a missing or empty secret is refused with one message.
TEST(Settings, MissingOrEmptyMasterPasswordLoadsButIsRefusedWhereNeeded) {
  TempDir dir;
  // Three ways to lack the secret: absent everywhere, empty in the environment, or empty in the
  // file. Each case also writes DB_PATH, which shows the load itself still succeeds.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{}, ""},
      {{{"FIEL_MASTER_PASSWORD", ""}}, ""},
      {{}, "FIEL_MASTER_PASSWORD=\n"},
  };
  for (const auto& [env, dotenv] : cases) {
    test::write_file(dir / ".env", dotenv + "DB_PATH=otra.db\n");
    Settings s = load_settings(env, dir / ".env");
    EXPECT_EQ(s.db_path, "otra.db");
    try {
      require_master_password(s);
      ADD_FAILURE() << "an empty master secret was accepted";
    } catch (const SettingsError& e) {
      EXPECT_STREQ(e.what(), MISSING_MASTER_PASSWORD);
    }
  }
  EXPECT_NO_THROW(require_master_password(load_settings({{"FIEL_MASTER_PASSWORD", "x"}}, dir / ".env")));
}

TEST(Dotenv, LineForms) {
  // A leading UTF-8 byte order mark must not become part of the first key.
  auto v = parse_dotenv(
      "\xEF\xBB\xBF"
      "A=1\n"
      "  B = two words  \n"
      "C=\"quoted # not a comment\"\n"
      "D='single'\n"
      "export E=exported\n"
      "#F=commented\n"
      "no equals sign\n"
      "G=\n"
      "H=x=y\r\n");
  EXPECT_EQ(v.at("A"), "1");
  EXPECT_EQ(v.at("B"), "two words");
  EXPECT_EQ(v.at("C"), "quoted # not a comment");
  EXPECT_EQ(v.at("D"), "single");
  EXPECT_EQ(v.at("E"), "exported");
  EXPECT_EQ(v.count("F"), 0u);
  EXPECT_EQ(v.at("G"), "");
  EXPECT_EQ(v.at("H"), "x=y");
  // Seven keys: A, B, C, D, E, G and H. The commented line and the line without '=' add none.
  EXPECT_EQ(v.size(), 7u);
}

}  // namespace
}  // namespace orvanta::config
