/*
 * Reads the stored values of the workbook's active worksheet from an XLSX file held in memory.
 * Archive wraps libzip read-only and inflates each part under size and compression-ratio limits,
 * and parse_part turns a part into XML under a node cap. read_active_sheet follows the
 * relationships from _rels/.rels to the workbook, its shared strings and its sheets, picks one
 * sheet and hands it to read_sheet, which builds rows through read_cell. One SharedStrings budget
 * covers every cell of that sheet.
 */
#include "app/core/base/xlsx.h"

#include <libxml/tree.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/core/base/text.h"
#include "app/core/base/xml.h"

namespace orvanta::xlsx {
namespace {

constexpr const char* NOT_A_WORKBOOK = "El archivo no es un libro XLSX válido: ";

// A workbook opened from memory, read-only. The bytes must outlive it.
class Archive {
 public:
  // The buffer source is created with its free flag at 0, so it does not take ownership of the
  // bytes and nothing here frees them.
  explicit Archive(std::string_view bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) {
      zip_error_fini(&err);
      throw XlsxError(std::string(NOT_A_WORKBOOK) + "no se pudo abrir como archivo ZIP.");
    }
    // On failure the archive has not taken the source, so it is freed here; a file that is not a
    // ZIP or is inconsistent gets a different message from other damage.
    zip_ = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!zip_) {
      zip_source_free(src);
      const int code = zip_error_code_zip(&err);
      zip_error_fini(&err);
      if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
        throw XlsxError(std::string(NOT_A_WORKBOOK) + "no es un archivo ZIP legible.");
      throw XlsxError(std::string(NOT_A_WORKBOOK) + "el archivo ZIP está dañado.");
    }
    zip_error_fini(&err);
  }
  ~Archive() {
    if (zip_) zip_discard(zip_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The member's index: the exact name first, then ignoring letter case (some writers vary it).
  std::optional<zip_uint64_t> locate(const std::string& name) const {
    zip_int64_t i = zip_name_locate(zip_, name.c_str(), ZIP_FL_ENC_GUESS);
    if (i < 0) i = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    if (i < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(i);
  }

  // The inflated member, within the size and ratio limits: both are checked against what the
  // member says of itself before anything is inflated, and again against what inflating yields,
  // since a forged header can understate the size.
  std::string read(const std::string& name) const {
    const auto index = locate(name);
    if (!index) throw XlsxError(std::string(NOT_A_WORKBOOK) + "no contiene la parte " + name + ".");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, *index, 0, &st) != 0)
      throw XlsxError("El libro XLSX está dañado: no se puede leer la parte " + name + ".");
    const bool known_size = (st.valid & ZIP_STAT_SIZE) != 0;
    const bool known_comp = (st.valid & ZIP_STAT_COMP_SIZE) != 0;
    // A size the header leaves unknown skips this early check; without a known compressed size,
    // only MAX_MEMBER_BYTES is checked, never the ratio.
    if (known_size) check(name, st.size, known_comp ? st.comp_size : 0, known_comp);

    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(zip_, *index, 0), zip_fclose);
    if (!file) {
      // A missing password is told apart, so an encrypted part is reported as encrypted rather
      // than as damaged.
      throw XlsxError(
          "El libro XLSX no se puede leer: la parte " + name + " " +
          (zip_error_code_zip(zip_get_error(zip_)) == ZIP_ER_NOPASSWD ? "está cifrada." : "está dañada."));
    }
    std::string out;
    // The size a header states is the file's word, not a fact: reserve no more than a modest start
    // on it, and let a part that really is large grow as it inflates.
    if (known_size) out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, RATIO_CHECK_FROM)));
    char buf[64 * 1024];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
      if (n < 0)
        throw XlsxError("El libro XLSX está dañado: la parte " + name + " no se puede descomprimir.");
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // The check runs after every 64 KiB chunk, so inflating stops soon after a limit is crossed
      // rather than at the end.
      check(name, out.size(), known_comp ? st.comp_size : 0, known_comp);
    }
    return out;
  }

 private:
  static void check(const std::string& name, zip_uint64_t size, zip_uint64_t comp_size, bool known_comp) {
    if (size > MAX_MEMBER_BYTES) {
      throw XlsxError("El libro XLSX no se leerá: la parte " + name + " ocupa más de 200 MB sin comprimir.");
    }
    if (known_comp && zipio::ratio_excedida(size, comp_size)) {
      throw XlsxError("El libro XLSX no se leerá: la parte " + name +
                      " está comprimida más de 100 a 1, como lo hace un archivo ZIP malicioso.");
    }
  }

  zip_t* zip_ = nullptr;
};

xml::Document parse_part(const std::string& name, const std::string& bytes) {
  // Document type declarations are refused and nodes are capped at MAX_PART_NODES; going past the
  // cap is caught first so it gets its own message, and any other failure is reported as invalid
  // XML.
  xml::ParseOptions o;
  o.doctype = xml::Doctype::refuse;
  o.huge = true;
  o.max_nodes = MAX_PART_NODES;
  try {
    return xml::parse(bytes, o);
  } catch (const xml::TooManyNodes&) {
    throw XlsxError("El libro XLSX no se leerá: la parte " + name +
                    " tiene demasiados elementos para leerse en memoria.");
  } catch (const Error& e) {
    throw XlsxError("El libro XLSX está dañado: la parte " + name + " no es XML válido (" + e.what() + ").");
  }
}

bool is_element(xml::Node n) { return n && n->type == XML_ELEMENT_NODE; }

// Direct child elements with that local name, in order.
template <class F>
void for_children(xml::Node parent, std::string_view name, F&& f) {
  // A null parent yields nothing, so a missing element such as sheetData reads as having no
  // children.
  if (!parent) return;
  for (xml::Node c = parent->children; c; c = c->next)
    if (is_element(c) && xml::local_name(c) == name) f(c);
}

// The text of every <t> below the node, in order, leaving out phonetic runs (<rPh>).
void collect_text(xml::Node n, std::string& out) {
  // The recursion reaches rich-text runs as well as a plain <t>; an <rPh> is skipped together with
  // everything below it.
  for (xml::Node c = n->children; c; c = c->next) {
    if (!is_element(c)) continue;
    const auto name = xml::local_name(c);
    if (name == "t")
      out += xml::own_text(c);
    else if (name != "rPh")
      collect_text(c, out);
  }
}

// The path of a relationship's target: relative to the folder of the part that names it, or absolute
// from the root of the package when it starts with "/".
std::string resolve_target(const std::string& base_dir, const std::string& target) {
  // From base "xl/", the target "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml". From
  // "xl/worksheets/", "../media/a.png" gives "xl/media/a.png". A ".." at the root is dropped, and
  // empty or "." segments vanish.
  std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(start, slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // The trailing slash is kept so that a relative target can be appended directly; a path without
  // a slash lies at the root and gets an empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string rels_of(const std::string& path) {
  const auto dir = folder_of(path);
  return dir + "_rels/" + path.substr(dir.size()) + ".rels";
}

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};

std::vector<Relationship> read_rels(const Archive& zip, const std::string& rels_path) {
  std::vector<Relationship> out;
  // A package without this relationships part yields no relationships rather than an error, so
  // callers keep their conventional paths.
  if (!zip.locate(rels_path)) return out;
  const auto doc = parse_part(rels_path, zip.read(rels_path));
  xml::ExpansionScope scope(doc);
  for_children(doc.root(), "Relationship", [&](xml::Node r) {
    out.push_back({xml::attr(r, "Id"), xml::attr(r, "Type"), xml::attr(r, "Target")});
  });
  return out;
}

bool type_is(const Relationship& r, std::string_view suffix) {
  // Matched on the ending, so the type is recognised whatever URI comes before its last segment.
  return r.type.size() >= suffix.size() &&
         r.type.compare(r.type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> read_shared_strings(const Archive& zip, const std::string& path) {
  std::vector<std::string> out;
  if (!zip.locate(path)) return out;
  const auto doc = parse_part(path, zip.read(path));
  xml::ExpansionScope scope(doc);
  for_children(doc.root(), "si", [&](xml::Node si) {
    std::string s;
    collect_text(si, s);
    out.push_back(std::move(s));
  });
  return out;
}

std::optional<std::uint64_t> whole_number(std::string_view s) {
  std::uint64_t v = 0;
  const auto t = text::trim(s);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Rejects empty text, a sign (from_chars on an unsigned type takes none), trailing characters
  // and values past 64 bits; blanks at either end are allowed, so " 12 " gives 12.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

// The texts of the shared strings, and what the cells have taken of them so far.
struct SharedStrings {
  std::vector<std::string> texts;
  std::uint64_t limit = 0;
  std::uint64_t handed_out = 0;

  // Every take adds the text's length, so repeats count each time: a 100-byte text used by 1000
  // cells counts 100000 bytes against limit. The caller has already checked that i is in range.
  const std::string& take(std::size_t i) {
    const std::string& s = texts[i];
    handed_out += s.size();
    if (handed_out > limit) {
      throw XlsxError(
          "El libro XLSX no se leerá: sus celdas repiten textos compartidos hasta ocupar más de " +
          std::to_string(limit >> 20) +
          " MB, mucho más de lo que el archivo contiene, como lo hace un archivo malicioso.");
    }
    return s;
  }
};

// The cell's stored value; nullopt for a cell that holds none.
std::optional<Cell> read_cell(xml::Node c, SharedStrings& shared, const std::string& part) {
  const std::string t = xml::attr(c, "t", "n");
  if (t == "inlineStr") {
    xml::Node is = xml::local_child(c, "is");
    // An inline-string cell without <is>, or any other cell without <v>, holds no value and is
    // left out of its row.
    if (!is) return std::nullopt;
    Cell cell;
    collect_text(is, cell.text);
    return cell;
  }
  xml::Node v = xml::local_child(c, "v");
  if (!v) return std::nullopt;
  std::string value = xml::own_text(v);
  Cell cell;
  if (t == "s") {
    const auto i = whole_number(value);
    // The index must be a whole number inside the shared table; a negative, non-numeric or
    // out-of-range value means a damaged part, not an empty cell.
    if (!i || *i >= shared.texts.size()) {
      throw XlsxError("El libro XLSX está dañado: la parte " + part +
                      " remite a un texto compartido que no existe (" + value + ").");
    }
    cell.text = shared.take(static_cast<std::size_t>(*i));
  } else if (t == "str" || t == "d") {
    cell.text = std::move(value);
  } else if (t == "e") {
    cell.kind = Cell::Kind::error;
    cell.text = std::move(value);
  } else if (t == "b") {
    cell.kind = Cell::Kind::boolean;
    // Only "1", after trimming, is true; "0", "true" or anything else reads as false.
    cell.number = text::trim(value) == "1" ? 1.0 : 0.0;
    cell.text = cell.number != 0.0 ? "1" : "0";
  } else {
    // strtod must consume the whole trimmed text and give a finite value. "1e999" overflows to
    // infinity and "12abc" stops early, so both keep their original text. Empty text means no
    // value.
    const std::string digits = text::trim(value);
    char* end = nullptr;
    const double d = digits.empty() ? 0.0 : std::strtod(digits.c_str(), &end);
    if (digits.empty()) return std::nullopt;
    if (end != digits.c_str() + digits.size() || !std::isfinite(d)) {
      cell.text = std::move(value);  // not a number after all: kept as the text it is
    } else {
      cell.kind = Cell::Kind::number;
      cell.number = d;
      cell.text = digits;
    }
  }
  return cell;
}

Sheet read_sheet(const Archive& zip, const std::string& path, std::string name, SharedStrings& shared) {
  Sheet sheet;
  sheet.name = std::move(name);
  const auto doc = parse_part(path, zip.read(path));
  xml::ExpansionScope scope(doc);
  xml::Node data = xml::local_child(doc.root(), "sheetData");
  // Rows are placed by number so that the index equals the row number minus 1; rows the file
  // leaves out become empty Rows.
  std::uint64_t next_row = 1;
  for_children(data, "row", [&](xml::Node r) {
    std::uint64_t number = next_row;
    if (auto given = xml::find_attr(r, "r")) {
      // An r that goes backwards or repeats is ignored and the row takes the next number instead.
      // With r=1 then r=5, rows grows to 4 entries and the second row lands at index 4.
      if (auto n = whole_number(*given); n && *n >= next_row) number = *n;
    }
    if (number > MAX_ROWS) {
      throw XlsxError("La hoja " + sheet.name + " tiene más de 1048576 filas; no se leerá.");
    }
    next_row = number + 1;
    // Only grows: rows.size() equals the previous next_row - 1, and number is at least that
    // next_row.
    sheet.rows.resize(static_cast<std::size_t>(number - 1));
    Row row;
    std::int64_t next_col = 0;
    bool ordered = true;
    for_children(r, "c", [&](xml::Node c) {
      std::int64_t col = next_col;
      // A cell without r takes the column after the previous one. An r without letters gives -1
      // from column_index and is refused like a column past the limit.
      if (auto ref = xml::find_attr(c, "r")) col = column_index(*ref);
      if (col < 0) {
        throw XlsxError("La hoja " + sheet.name + " tiene más de 16384 columnas; no se leerá.");
      }
      next_col = col + 1;
      if (next_col > MAX_COLUMNS) {
        throw XlsxError("La hoja " + sheet.name + " tiene más de 16384 columnas; no se leerá.");
      }
      if (auto cell = read_cell(c, shared, path)) {
        if (!row.cells.empty() && row.cells.back().first >= static_cast<std::uint32_t>(col)) ordered = false;
        row.cells.emplace_back(static_cast<std::uint32_t>(col), std::move(*cell));
      }
    });
    // stable_sort keeps file order within a column, which lets the loop below keep the last one:
    // cells at B, A, B end as A and the second B.
    if (!ordered) {
      // A later cell with the same reference replaces an earlier one.
      std::stable_sort(row.cells.begin(), row.cells.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<std::pair<std::uint32_t, Cell>> unique;
      for (auto& c : row.cells) {
        if (!unique.empty() && unique.back().first == c.first)
          unique.back() = std::move(c);
        else
          unique.push_back(std::move(c));
      }
      row.cells = std::move(unique);
    }
    sheet.rows.push_back(std::move(row));
  });
  return sheet;
}

}  // namespace

std::uint64_t shared_text_limit(std::size_t file_size) {
  // The product is taken in double so it cannot overflow; it is capped at MAX_MEMBER_BYTES, and
  // below that raised to at least SHARED_TEXT_FROM for small files.
  const double by_ratio = MAX_RATIO * static_cast<double>(file_size);
  if (by_ratio >= static_cast<double>(MAX_MEMBER_BYTES)) return MAX_MEMBER_BYTES;
  return std::max(SHARED_TEXT_FROM, static_cast<std::uint64_t>(by_ratio));
}

bool is_legacy_binary(std::string_view bytes) {
  // True when the input starts with the four-byte compound-file signature D0 CF 11 E0; shorter
  // input never matches.
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xD0 &&
         static_cast<unsigned char>(bytes[1]) == 0xCF && static_cast<unsigned char>(bytes[2]) == 0x11 &&
         static_cast<unsigned char>(bytes[3]) == 0xE0;
}

std::int64_t column_index(std::string_view reference) {
  // Letters only, in either case, read as base 26 with A as 1: "A" gives 0, "Z" 25, "AA" 26, and
  // "AB12" 27, since digits end the scan. No leading letter, or a value past MAX_COLUMNS, gives
  // -1; checking at each step keeps n from overflowing.
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < reference.size(); ++i) {
    char ch = reference[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    n = n * 26 + (ch - 'A' + 1);
    if (n > MAX_COLUMNS) return -1;
  }
  return i == 0 ? -1 : n - 1;
}

Sheet read_active_sheet(std::string_view bytes) {
  // Two bytes of the old binary signature are enough to give this specific advice before any
  // attempt to open the file as a ZIP.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xD0 &&
      static_cast<unsigned char>(bytes[1]) == 0xCF) {
    throw XlsxError(
        "El archivo está en el formato binario antiguo de hoja de cálculo (.xls), que no se puede leer; "
        "guárdelo como .xlsx o CSV e inténtelo de nuevo.");
  }
  Archive zip(bytes);

  // The workbook part: the package's office document, by convention xl/workbook.xml.
  std::string workbook = "xl/workbook.xml";
  // The last officeDocument relationship wins, and its target is resolved from the package root.
  for (const auto& r : read_rels(zip, "_rels/.rels"))
    if (type_is(r, "/officeDocument")) workbook = resolve_target("", r.target);
  if (!zip.locate(workbook))
    throw XlsxError(std::string(NOT_A_WORKBOOK) + "no contiene la parte " + workbook + ".");

  const auto rels = read_rels(zip, rels_of(workbook));
  const std::string dir = folder_of(workbook);
  std::string shared_path = dir + "sharedStrings.xml";
  // Without such a relationship, sharedStrings.xml beside the workbook is tried; if that part is
  // absent, read_shared_strings returns no texts.
  for (const auto& r : rels)
    if (type_is(r, "/sharedStrings")) shared_path = resolve_target(dir, r.target);

  struct Entry {
    std::string name;
    std::string path;
  };
  std::vector<Entry> sheets;
  // activeTab is a zero-based index into <sheets>; an absent or malformed value means the first
  // sheet.
  std::uint64_t active = 0;
  {
    const auto doc = parse_part(workbook, zip.read(workbook));
    xml::ExpansionScope scope(doc);
    if (xml::Node views = xml::local_child(doc.root(), "bookViews")) {
      if (xml::Node view = xml::local_child(views, "workbookView"))
        active = whole_number(xml::attr(view, "activeTab", "0")).value_or(0);
    }
    for_children(xml::local_child(doc.root(), "sheets"), "sheet", [&](xml::Node s) {
      Entry e{xml::attr(s, "name"), ""};
      // The relationship id is in the officeDocument relationships namespace, whatever its prefix.
      std::string rid;
      for (const xmlAttr* a = s->properties; a; a = a->next) {
        if (a->ns && std::string_view(reinterpret_cast<const char*>(a->name)) == "id" && a->children &&
            a->children->content)
          rid = reinterpret_cast<const char*>(a->children->content);
      }
      for (const auto& r : rels)
        if (r.id == rid && type_is(r, "/worksheet")) e.path = resolve_target(dir, r.target);
      sheets.push_back(std::move(e));
    });
  }
  if (sheets.empty()) throw XlsxError(std::string(NOT_A_WORKBOOK) + "el libro no tiene hojas.");
  // The active tab is used only if it is in range and resolved through a worksheet relationship.
  // Otherwise the first entry that did is used, which passes over sheets whose relationship type
  // is not /worksheet.
  const Entry* chosen = active < sheets.size() && !sheets[active].path.empty() ? &sheets[active] : nullptr;
  if (!chosen) {
    for (const auto& e : sheets)
      if (!e.path.empty()) {
        chosen = &e;
        break;
      }
  }
  if (!chosen) throw XlsxError(std::string(NOT_A_WORKBOOK) + "el libro no tiene hojas de cálculo.");
  if (!zip.locate(chosen->path))
    throw XlsxError(std::string(NOT_A_WORKBOOK) + "no contiene la parte " + chosen->path + ".");

  // Shared strings are read only now, once the chosen sheet part is known to exist, with a budget
  // scaled to the whole file's size.
  SharedStrings shared{read_shared_strings(zip, shared_path), shared_text_limit(bytes.size())};
  return read_sheet(zip, chosen->path, chosen->name, shared);
}

}  // namespace orvanta::xlsx
