/*
 * Finds, for a statement of no known layout, which row is the header, which header plays each
 * role, and how its dates are written. detectar reads a sample of rows for each candidate
 * delimiter, or one sample for a workbook; consider scores up to the first HEADER_ROWS rows of
 * each sample with roles_of and score, and keeps the best sample and row. roles_of matches a
 * header's words against the name lists of nombres(), role by role, and gives each header to at
 * most one role. The rows after the chosen header supply the preview rows and the date cells that
 * formato_fecha weighs. Deteccion::mapping turns the result into a mapping, and columnas_faltantes
 * checks any mapping against a header row.
 */
#include "app/core/bank/bank_parser_internal.h"

// A statement of no known layout: its header row (after whatever title rows the bank puts above it),
// the columns it names by the names Mexican banks give them, and the order its dates are written in.

#include <algorithm>
#include <array>

namespace orvanta::bank_parser {

// The same seven keys as nombres(), in listing order; roles_of assigns roles in nombres() order
// instead.
const std::vector<Rol> ROLES = {
    {"date_column", "Fecha"},
    {"debit_column", "Cargo"},
    {"credit_column", "Abono"},
    {"amount_column", "Importe"},
    {"description_column", "Descripción"},
    {"reference_column", "Referencia"},
    {"balance_column", "Saldo"},
};

namespace {

// Rows looked at for the header row, and rows whose dates decide the date format.
constexpr std::size_t HEADER_ROWS = 15;
constexpr std::size_t DATE_ROWS = 200;

using Words = std::vector<std::string>;

// Only ASCII lowercase letters and digits build a word, and any other character ends one: a
// normalized "cargo/abono" gives {"cargo", "abono"}.
Words words_of(std::string_view text) {
  Words out;
  std::string w;
  for (char c : normalize(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      w += c;
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// Whether the keyword's words stand together in the header's words.
bool holds(const Words& header, const Words& keyword) {
  // The match must be contiguous, so "fecha operacion" is held by "fecha operacion banco" but not
  // by "fecha de operacion".
  if (keyword.empty() || keyword.size() > header.size()) return false;
  return std::search(header.begin(), header.end(), keyword.begin(), keyword.end()) != header.end();
}

// Each role's names, the likelier first. A name is found where its words stand together in a header;
// a header that is exactly the name goes before one that only holds it.
struct RolNombres {
  const char* clave;
  std::vector<const char*> nombres;
};

// Built once on first call. The role order matters: roles_of assigns date, then debit, credit,
// amount, balance and description before reference, and a header taken by an earlier role is never
// reused.
const std::vector<RolNombres>& nombres() {
  static const std::vector<RolNombres> n = {
      {"date_column",
       {"fecha de operacion", "fecha operacion", "fecha oper", "fecha de movimiento", "fecha movimiento",
        "fecha mov", "fecha", "dia", "fecha valor", "fecha de aplicacion", "fecha aplicacion", "date"}},
      {"debit_column",
       {"cargos", "cargo", "retiros", "retiro", "debitos", "debito", "debe", "egresos", "egreso", "salidas",
        "debit", "withdrawal", "withdrawals"}},
      {"credit_column",
       {"abonos", "abono", "depositos", "deposito", "creditos", "credito", "haber", "ingresos", "ingreso",
        "entradas", "credit", "deposit", "deposits"}},
      {"amount_column", {"importe", "monto", "cantidad", "valor", "amount"}},
      {"balance_column", {"saldo", "saldo final", "saldo disponible", "balance"}},
      {"description_column",
       {"concepto", "descripcion", "detalle", "leyenda", "concepto del movimiento",
        "descripcion del movimiento", "movimiento", "description"}},
      {"reference_column",
       {"referencia", "ref", "folio", "numero de referencia", "no de referencia", "num de referencia",
        "referencia numerica", "clave de rastreo", "rastreo", "autorizacion", "numero de autorizacion",
        "cheque", "documento", "uuid", "reference"}},
  };
  return n;
}

// True when any of the role's names stands in the header, not only its first one.
bool names_any(const Words& header, const char* clave) {
  for (const auto& r : nombres())
    if (std::string_view(r.clave) == clave)
      for (const char* n : r.nombres)
        if (holds(header, words_of(n))) return true;
  return false;
}

// A header that says both directions ("Cargo/Abono", "Depósito / Retiro") tells the direction of a
// signed amount: it is neither the debit nor the credit column.
bool both_directions(const Words& header) {
  return names_any(header, "debit_column") && names_any(header, "credit_column");
}

// For each name in order, an exact header match is sought across all headers before a header that
// merely holds it; the first name that finds anything wins, so a likelier name held by a header
// beats a less likely name a header equals.
std::map<std::string, std::string> roles_of(const std::vector<std::string>& headers) {
  std::vector<Words> words;
  for (const auto& h : headers) words.push_back(words_of(h));
  std::vector<bool> taken(headers.size(), false);
  std::map<std::string, std::string> out;
  for (const auto& rol : nombres()) {
    const std::string_view clave = rol.clave;
    const bool direction = clave == "debit_column" || clave == "credit_column";
    auto eligible = [&](std::size_t i) {
      // A header with no words (blank, or only punctuation) never gets a role.
      if (taken[i] || words[i].empty()) return false;
      if (direction && both_directions(words[i])) return false;
      // "Tipo de movimiento" says the direction, not what the movement was.
      return !(clave == "description_column" && words[i].front() == "tipo");
    };
    std::optional<std::size_t> found;
    for (const char* nombre : rol.nombres) {
      const Words kw = words_of(nombre);
      for (std::size_t i = 0; i < headers.size() && !found; ++i)
        if (eligible(i) && words[i] == kw) found = i;
      for (std::size_t i = 0; i < headers.size() && !found; ++i)
        if (eligible(i) && holds(words[i], kw)) found = i;
      if (found) break;
    }
    if (found) {
      taken[*found] = true;
      out[rol.clave] = headers[*found];
    }
  }
  return out;
}

// How well a row serves as the header: the date and the amount count most.
int score(const std::map<std::string, std::string>& roles) {
  // Date and amount give 4 each, and each optional role 1. Fecha, Concepto, Cargo, Abono, Saldo
  // scores 4 + 4 + 1 + 1 + 1 + 1 = 12; the most is 13.
  const bool date = roles.contains("date_column");
  const bool amount =
      roles.contains("amount_column") || (roles.contains("debit_column") && roles.contains("credit_column"));
  int s = (date ? 4 : 0) + (amount ? 4 : 0);
  for (const char* k :
       {"debit_column", "credit_column", "description_column", "reference_column", "balance_column"})
    if (roles.contains(k)) ++s;
  return s;
}

std::vector<std::string> texts(const std::vector<Value>& row) {
  std::vector<std::string> out;
  for (const auto& v : row) out.push_back(v.text);
  return out;
}

// A row with no cells counts as blank too.
bool blank(const std::vector<Value>& row) {
  return std::all_of(row.begin(), row.end(), [](const Value& v) { return trim_view(v.text).empty(); });
}

struct Eleccion {
  Muestra muestra;
  std::size_t header_row = 0;
  std::map<std::string, std::string> roles;
  int score = -1;
};

// Within a sample only a strictly higher score moves the choice, so the earliest of equally scored
// rows is the header. A sample with no rows keeps s at -1 and never replaces the best.
void consider(Eleccion& best, Muestra&& m) {
  std::optional<std::size_t> row;
  std::map<std::string, std::string> roles;
  int s = -1;
  for (std::size_t r = 0; r < m.rows.size() && r < HEADER_ROWS; ++r) {
    auto found = roles_of(texts(m.rows[r]));
    const int sc = score(found);
    if (sc > s) s = sc, row = r, roles = std::move(found);
  }
  // Ties keep the earlier candidate, so the first line's delimiter wins any tie.
  if (s <= best.score) return;
  best.score = s;
  best.header_row = row.value_or(0);
  best.roles = std::move(roles);
  best.muestra = std::move(m);
}

}  // namespace

// "PK" begins a zip archive such as XLSX; D0 CF begins an OLE compound file.
bool is_spreadsheet(std::string_view content) {
  return content.size() >= 2 &&
         ((content[0] == 'P' && content[1] == 'K') ||
          (static_cast<unsigned char>(content[0]) == 0xD0 && static_cast<unsigned char>(content[1]) == 0xCF));
}

// Valid UTF-8 not marked latin1 is returned as the input view itself; otherwise the view points
// into `buffer`, which must outlive it and stay unchanged.
std::string_view text_of(std::string_view content, bool latin1, std::string& buffer) {
  if (!latin1 && valid_utf8(content)) return content;
  buffer = detail::decode(content, latin1);
  return buffer;
}

ColumnMapping Deteccion::mapping() const {
  ColumnMapping m = ColumnMapping::object();
  for (const auto& [k, v] : columnas) m[k] = v;
  m["date_format"] = date_format;
  m["header_row"] = header_row;
  if (!spreadsheet) m["delimiter"] = delimiter;
  if (latin1) m["encoding"] = "latin1";
  return m;
}

Deteccion detectar(std::string_view content, const std::optional<std::string>& encoding, std::size_t filas) {
  Deteccion d;
  d.spreadsheet = is_spreadsheet(content);
  std::string buffer;
  // An explicit encoding decides; without one, bytes that are not valid UTF-8 are read as Latin-1.
  // A workbook is never marked latin1.
  d.latin1 = !d.spreadsheet && (encoding ? *encoding == "latin1" : !valid_utf8(content));
  const std::string_view text = d.spreadsheet ? content : text_of(content, d.latin1, buffer);
  // Each sample reads at most 15 + 200 = 215 rows.
  const std::size_t max_rows = HEADER_ROWS + DATE_ROWS;
  Eleccion best;
  if (d.spreadsheet) {
    consider(best, muestra_de(text, true, ',', max_rows));
  } else {
    // The delimiter of the first line first: another one wins only with a better header row.
    const char first = detail::detect_delimiter(text);
    consider(best, muestra_de(text, false, first, max_rows));
    for (char c : {',', ';', '\t'})
      if (c != first) consider(best, muestra_de(text, false, c, max_rows));
  }
  const auto& rows = best.muestra.rows;
  d.delimiter = std::string(1, best.muestra.delimiter);
  d.header_row = static_cast<std::int64_t>(best.header_row);
  d.columnas = best.roles;
  // With an empty sample the headers stay empty and no dates are collected.
  if (best.header_row < rows.size()) d.headers = texts(rows[best.header_row]);

  std::optional<std::size_t> date_col;
  // When the date header cannot be found again, `dates` stays empty and formato_fecha falls back
  // to DD/MM/YYYY.
  if (auto it = d.columnas.find("date_column"); it != d.columnas.end())
    date_col = find_key(keys_of(d.headers), it->second);
  std::vector<std::string> dates;
  for (std::size_t r = best.header_row + 1; r < rows.size(); ++r) {
    if (blank(rows[r])) continue;
    if (d.filas.size() < filas) d.filas.push_back(texts(rows[r]));
    // Only text cells vote on the format; number cells are left out.
    if (date_col && *date_col < rows[r].size() && rows[r][*date_col].kind == Value::Kind::text)
      dates.push_back(rows[r][*date_col].text);
  }
  d.date_format = formato_fecha(dates);
  return d;
}

// Each order counts the cells parse_date reads with it; only a strictly larger count moves the
// choice, so ties and an empty list keep the earlier order. For "25/03/2024" and "03/04/2024",
// DD/MM/YYYY reads both while MM/DD/YYYY fails on month 25 and reads one.
std::string formato_fecha(const std::vector<std::string>& cells) {
  static constexpr std::array<const char*, 5> ORDERS = {"DD/MM/YYYY", "MM/DD/YYYY", "YYYY/MM/DD", "DD/MM/YY",
                                                        "MM/DD/YY"};
  std::size_t best = 0, best_count = 0;
  for (std::size_t i = 0; i < ORDERS.size(); ++i) {
    const DateOrder order(ORDERS[i]);
    std::size_t n = 0;
    for (const auto& c : cells)
      if (parse_date(CellView{Value::Kind::text, 0.0, c}, order).kind == DateRead::Kind::ok) ++n;
    if (n > best_count) best = i, best_count = n;
  }
  // Written with the cells' own separator, and "MMM" for a month in words.
  char sep = '/';
  bool words = false;
  // The first cell with a '/', '-' or '.' decides alone: "05-ene-2024" gives separator '-' and
  // middle "ene", which is not whole, so "DD/MM/YYYY" becomes "DD-MMM-YYYY". A cell with no second
  // separator gives an empty middle, so no "MMM".
  for (const auto& c : cells) {
    const std::string_view t = trim_view(c);
    const auto p = t.find_first_of("/-.");
    if (p == std::string_view::npos) continue;
    sep = t[p];
    const auto q = t.find(sep, p + 1);
    const std::string_view middle = t.substr(p + 1, q == std::string_view::npos ? 0 : q - p - 1);
    words = !middle.empty() && !whole(middle);
    break;
  }
  std::string f = ORDERS[best];
  std::replace(f.begin(), f.end(), '/', sep);
  if (words) {
    const auto mm = f.find("MM");
    f.replace(mm, 2, "MMM");
  }
  return f;
}

// A named column absent from the headers is quoted in «»; a role the mapping does not name gets
// the message without a name.
std::vector<std::string> columnas_faltantes(const ColumnMapping& mapping,
                                            const std::vector<std::string>& headers) {
  const Keys keys = keys_of(headers);
  std::vector<std::string> out;
  auto check = [&](const char* clave, const char* nombre) {
    const auto name = named(mapping, clave);
    if (!name)
      out.push_back(std::string("No se encontró la columna de ") + nombre + ".");
    else if (!find_key(keys, *name))
      out.push_back(std::string("No se encontró la columna de ") + nombre + " «" + *name + "».");
  };
  check("date_column", "fecha");
  const bool debit = named(mapping, "debit_column").has_value(),
             credit = named(mapping, "credit_column").has_value();
  // Debit and credit both named: each is checked and any amount_column is ignored.
  if (debit && credit) {
    check("debit_column", "cargo");
    check("credit_column", "abono");
  } else if (named(mapping, "amount_column") || (!debit && !credit)) {
    if (named(mapping, "amount_column"))
      check("amount_column", "importe");
    else
      out.push_back("No se encontró la columna de importe ni las de cargo y abono.");
  } else {
    // Only one of debit or credit named, with no amount: the other is reported, so a debit_column
    // alone yields "No se encontró la columna de abono."
    check(debit ? "credit_column" : "debit_column", debit ? "abono" : "cargo");
  }
  return out;
}

}  // namespace orvanta::bank_parser
