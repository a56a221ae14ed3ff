#pragma once

// The database schema and how a file is brought to it. The schema is schema.sql, one section per
// version; PRAGMA user_version records how far a file has come, so each section runs once per file.

#include <SQLiteCpp/Database.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::schema {

// schema.sql as built into the program.
extern const char SCHEMA_SQL[];

struct Step {
  int version = 0;
  std::string sql;
};

// The sections of a schema text in order. Throws when a section has no number or the numbers are not
// 1, 2, 3…: a program built from such a text could skip or repeat a step.
std::vector<Step> parse(std::string_view text);

// The program's own steps, and the version they reach.
const std::vector<Step>& steps();
int latest_version();

// The file's user_version.
int version_of(SQLite::Database& db);

// Throws a RuntimeError when the file was brought further than `latest` by a newer program: this one
// does not know what those steps changed and must not write to it.
void refuse_newer(SQLite::Database& db, int latest = latest_version());

// Runs every step the file lacks, in order, each followed by its user_version. Call inside one write
// transaction, so that a failing step leaves the file as it was.
void migrate(SQLite::Database& db, const std::vector<Step>& steps = schema::steps());

}  // namespace orvanta::schema
