#pragma once

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/base/json.h"

namespace orvanta::test {

// A fresh folder under the system's temporary directory, removed with everything in it at scope exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A temporary folder with the database layer pointed at a new file in it, schema created.
class TempDatabase {
 public:
  TempDatabase();
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path file() const { return dir_ / "orvanta.db"; }

 private:
  TempDir dir_;
};

// Hands a text the test saw to the scan for secrets that runs after each test.
void seen_by_test(const std::string& text);

// "{kind}: {message}" of the failure that `f` throws, "" when it throws none.
template <class F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    std::string text = std::string(e.kind()) + ": " + e.what();
    seen_by_test(text);
    return text;
  }
  return "";
}

// Turns the open database back into a file of the releases before the schema had versions: undoes
// what every later version added, and sets user_version to 0.
void como_archivo_sin_versiones(SQLite::Database& db);

// What SQLite's planner says it will do for `sql`, a line a step; and those lines as one text for a
// failure message.
std::vector<std::string> query_plan(SQLite::Database& db, const std::string& sql);
std::string plan_text(const std::vector<std::string>& lines);
// Fails the test unless SQLite runs `sql` through `required` (an index, or "COVERING INDEX") without a
// bare scan of any of `tables` or a temporary sort: either reads every row before the first is shown.
void expect_indexed_plan(SQLite::Database& db, const std::string& name, const std::string& sql,
                         const std::string& required, const std::vector<std::string>& tables);

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Runs a program with extra environment variables in a working folder; captures both streams.
struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::filesystem::path& cwd, const std::string& stdin_text = "");

// What a command printed on standard output as JSON, once it exited with 0; a test failure (with both
// streams) and null otherwise.
json::Json json_of_success(const ProcessResult& r);

// Runs a program that keeps running until asked to stop (the desktop program with its window). Once
// `ready` returns true for what it has written on standard error so far (asked again every 50 ms),
// the program gets SIGTERM, as when the session closes it; after `limit` it is killed.
ProcessResult run_until_ready(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
                              const std::function<bool(const std::string& err)>& ready,
                              std::chrono::seconds limit = std::chrono::seconds(180));

}  // namespace orvanta::test
