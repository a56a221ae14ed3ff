#pragma once

// Reads the cells of one worksheet of an XLSX workbook held in memory: the sheet that was active when
// the file was saved. Values are what the file stores: numbers (dates stay serial day numbers), texts
// (shared or inline), booleans, the cached results of formulas and error codes such as "#DIV/0!".
// Rows and cells keep the positions their references give them, so empty rows and cells in between
// are not lost.
//
// The file comes from outside: each part is bounded in size and in compression ratio before it is
// inflated, and the sheet in rows and columns, so that a ZIP bomb or a sheet of millions of rows
// ends with a message instead of taking the machine's memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/base/zipio.h"

namespace orvanta::xlsx {

// The most bytes one part of the workbook may take once inflated.
inline constexpr std::uint64_t MAX_MEMBER_BYTES = std::uint64_t{200} << 20;
// Parts from this inflated size up must not be compressed more than MAX_RATIO to 1: the rule every
// reader of outside archives applies.
inline constexpr std::uint64_t RATIO_CHECK_FROM = zipio::RATIO_CHECK_FROM;
inline constexpr double MAX_RATIO = zipio::MAX_RATIO;
// The grid of a worksheet.
inline constexpr std::uint32_t MAX_ROWS = 1'048'576;
inline constexpr std::uint32_t MAX_COLUMNS = 16'384;
// The most XML nodes the tree of the sheet (or of its shared strings) may hold.
inline constexpr std::size_t MAX_PART_NODES = 6'000'000;
// A shared string is stored once and may be named by any number of cells, each of which receives a
// copy: a few KB naming one long text in every cell would take gigabytes. The texts the cells receive
// from the shared strings may add up to MAX_RATIO times the file's size, at least SHARED_TEXT_FROM and
// never more than MAX_MEMBER_BYTES (what a sheet could hold written out in full).
inline constexpr std::uint64_t SHARED_TEXT_FROM = std::uint64_t{16} << 20;

// A file the reader refuses; what() is the message for the user.
class XlsxError : public ValueError {
 public:
  using ValueError::ValueError;
};

struct Cell {
  enum class Kind { number, text, boolean, error };
  Kind kind = Kind::text;
  // The number, or 1/0 for a boolean.
  double number = 0.0;
  // A text's or an error code's text; for a number, the digits as stored ("12", "3.5", "1E-3").
  std::string text;
};

// The cells of one row that hold a value, by column (0 for A), ascending. A cell without a value is
// left out: it reads as empty.
struct Row {
  std::vector<std::pair<std::uint32_t, Cell>> cells;
};

struct Sheet {
  std::string name;
  // Row 1 first; rows that the file leaves out between two stored ones are here, empty.
  std::vector<Row> rows;
};

// The old binary spreadsheet form (an OLE compound file) starts with these bytes.
bool is_legacy_binary(std::string_view bytes);

// The active worksheet (the first one when the workbook names none or names one that is not there).
// Throws XlsxError with a message in Spanish for the old binary form, a file that is not a ZIP, a ZIP
// that is not a workbook, a damaged part and every limit above.
Sheet read_active_sheet(std::string_view bytes);

// The most text the cells may receive from the shared strings of a file of `file_size` bytes.
std::uint64_t shared_text_limit(std::size_t file_size);

// "A" -> 0, "Z" -> 25, "AA" -> 26 from the letters of a cell reference ("AB12"); -1 when it has none
// or they pass MAX_COLUMNS.
std::int64_t column_index(std::string_view reference);

}  // namespace orvanta::xlsx
