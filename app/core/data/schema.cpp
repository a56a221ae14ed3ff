/*
 * Splits the embedded schema script into numbered steps at "-- version:" lines and applies those a
 * database has not run yet. SQLite's user_version records the last step applied. steps() parses
 * SCHEMA_SQL once. migrate() refuses a file written by a newer program, then runs each later step
 * and stores its number right after it. After step 1 it adds a column missing from files made
 * before versioning.
 */
#include "app/core/data/schema.h"

#include <charconv>

#include "app/core/base/errors.h"
#include "app/core/base/text.h"

namespace orvanta::schema {

namespace {
constexpr std::string_view kMarker = "-- version:";

// A file of the releases before versioning has version 0 and may lack this column, which its table
// gained after the first release; SQLite cannot add a column only when it is missing.
void add_legacy_columns(SQLite::Database& db) {
  SQLite::Statement st(db,
                       "SELECT COUNT(*), COUNT(*) FILTER (WHERE name = 'error_message') "
                       "FROM pragma_table_info('validation_batches')");
  // The first count is nonzero only when the table exists. The column is added only when the table
  // exists and lacks it.
  if (st.executeStep() && st.getColumn(0).getInt64() > 0 && st.getColumn(1).getInt64() == 0) {
    db.exec("ALTER TABLE validation_batches ADD COLUMN error_message TEXT");
  }
}
}  // namespace

std::vector<Step> parse(std::string_view text) {
  std::vector<Step> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with(kMarker)) {
      const std::string number = text::trim(line.substr(kMarker.size()));
      int version = 0;
      const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), version);
      // Versions must run 1, 2, 3 with nothing else on the marker line, so a first marker "--
      // version: 2" or "-- version: 1a" throws.
      if (ec != std::errc() || ptr != number.data() + number.size() ||
          version != static_cast<int>(out.size()) + 1) {
        throw RuntimeError("Esquema de base de datos mal numerado: \"" + std::string(line) + "\".");
      }
      out.push_back(Step{version, {}});
    } else if (!out.empty()) {
      // Text before the first marker is ignored.
      out.back().sql.append(line).push_back('\n');
    }
    pos = end + 1;
  }
  if (out.empty()) throw RuntimeError("El esquema de base de datos no tiene ninguna versión.");
  return out;
}

const std::vector<Step>& steps() {
  static const std::vector<Step> parsed = parse(SCHEMA_SQL);
  return parsed;
}

int latest_version() { return steps().back().version; }

int version_of(SQLite::Database& db) { return db.execAndGet("PRAGMA user_version").getInt(); }

void refuse_newer(SQLite::Database& db, int latest) {
  const int version = version_of(db);
  if (version > latest) {
    throw RuntimeError("La base de datos viene de una versión más reciente del programa (esquema " +
                       std::to_string(version) + "; esta versión conoce hasta el " + std::to_string(latest) +
                       "). Actualice Orvanta Desktop para abrirla; no se modificó.");
  }
}

void migrate(SQLite::Database& db, const std::vector<Step>& steps) {
  const int latest = steps.empty() ? 0 : steps.back().version;
  refuse_newer(db, latest);
  const int from = version_of(db);
  for (const auto& step : steps) {
    if (step.version <= from) continue;
    db.exec(step.sql);
    // Runs after step 1's SQL and before user_version is set.
    if (step.version == 1) add_legacy_columns(db);
    // Recorded after each step, so after a failure the next run starts at the step that failed.
    db.exec("PRAGMA user_version = " + std::to_string(step.version));
  }
}

}  // namespace orvanta::schema
