// bank and match: statements, accounts, movements, the monthly report and the automatic matcher on
// the command line.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/core/bank/bank_parser.h"
#include "app/core/bank/reconciliation_matcher.h"
#include "app/core/bank/reconciliation_service.h"
#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/data/db.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {
namespace {

// These full calls, group name included, are what help and run print for each leaf.
constexpr const char* PARSE_USAGE =
    "bank parse FILE [--preset KEY] [--mapping JSON] [--columnas fecha=X,cargo=Y,...] [--encoding latin1]";
constexpr const char* ACCOUNT_ADD_USAGE =
    "bank account add --name N [--bank-name B] [--account-number X] [--clabe C] [--currency MXN|USD] "
    "[--opening-balance X] [--file-format KEY]";
constexpr const char* ACCOUNT_LIST_USAGE = "bank account list";
constexpr const char* LOAD_USAGE =
    "bank load --cuenta ID FILE [--preset KEY] [--mapping JSON] [--columnas fecha=X,cargo=Y,...] [--force]";
constexpr const char* MOVEMENTS_USAGE = "bank movements [--cuenta ID] [--pendientes]";
constexpr const char* REPORT_USAGE = "bank report --cuenta ID --mes M --anio Y";
constexpr const char* MATCH_USAGE =
    "match --rfc RFC [--tolerance-percent X] [--tolerance-days N] [--confidence-threshold X]";

// Optional fields become JSON null through or_null rather than being left out, so every key is
// always present.
json::Json account_json(const models::BankAccount& a) {
  return json::Json{{"id", a.id},
                    {"rfc_id", json::or_null(a.rfc_id)},
                    {"name", a.name},
                    {"bank_name", json::or_null(a.bank_name)},
                    {"account_number", json::or_null(a.account_number)},
                    {"clabe", json::or_null(a.clabe)},
                    {"currency", a.currency},
                    {"opening_balance", a.opening_balance},
                    {"opening_date", json::or_null(a.opening_date)},
                    {"is_active", a.is_active},
                    {"file_format", json::or_null(a.file_format)},
                    {"created_at", a.created_at},
                    {"updated_at", a.updated_at}};
}

// Same shape rule as account_json: absent optionals appear as null.
json::Json movement_json(const models::BankMovement& m) {
  return json::Json{{"id", m.id},
                    {"bank_account_id", m.bank_account_id},
                    {"upload_batch_id", json::or_null(m.upload_batch_id)},
                    {"date", m.date},
                    {"description", json::or_null(m.description)},
                    {"amount", m.amount},
                    {"type", m.type},
                    {"reference", json::or_null(m.reference)},
                    {"balance", json::or_null(m.balance)},
                    {"currency", m.currency},
                    {"reconciliation_status", m.reconciliation_status},
                    {"created_at", m.created_at}};
}

// Exactly one positional word is accepted; zero or two or more is a UsageError.
std::string single_file(const Options& o) {
  if (o.positional.size() != 1) throw UsageError("Se espera un solo archivo de estado de cuenta.");
  return o.positional[0];
}

std::string read_statement(const std::string& path) {
  // The size limit comes from bank_parser::MAX_STATEMENT_BYTES, the same limit for both parse and
  // load.
  return files::read_file(path, bank_parser::MAX_STATEMENT_BYTES, "un estado de cuenta");
}

// A parse failure and a non-object value such as "[1]" or "3" end in the same UsageError quoting
// the text. A JSON object is returned as the mapping itself.
std::optional<bank_parser::ColumnMapping> mapping_of(const Options& o) {
  auto text = o.get("--mapping");
  if (!text) return std::nullopt;
  json::Json m;
  try {
    m = json::parse(*text);
  } catch (const std::exception&) {
    throw UsageError("--mapping debe ser un objeto JSON, no \"" + *text + "\".");
  }
  if (!m.is_object()) throw UsageError("--mapping debe ser un objeto JSON, no \"" + *text + "\".");
  return m;
}

// --columnas "fecha=Fecha de operación,cargo=Retiros,abono=Depósitos": the columns by role, on top of
// --mapping. Without either, the columns are found by their names in the file.
const std::map<std::string, const char*> ROLES_COLUMNAS = {{"fecha", "date_column"},
                                                           {"cargo", "debit_column"},
                                                           {"abono", "credit_column"},
                                                           {"importe", "amount_column"},
                                                           {"descripcion", "description_column"},
                                                           {"referencia", "reference_column"},
                                                           {"saldo", "balance_column"},
                                                           {"formato", "date_format"}};

// --columnas is written on top of --mapping, so for the same key the --columnas value wins.
std::optional<bank_parser::ColumnMapping> columns_of(const Options& o) {
  auto mapping = mapping_of(o);
  auto text = o.get("--columnas");
  if (!text) return mapping;
  if (!mapping) mapping = json::Json::object();
  std::size_t start = 0;
  // The loop runs while start <= size, so a trailing comma or an empty --columnas yields an empty
  // piece. That piece has no '=' and becomes a UsageError.
  while (start <= text->size()) {
    const auto end = std::min(text->find(',', start), text->size());
    const std::string pair = text->substr(start, end - start);
    const auto eq = pair.find('=');
    const auto role = ROLES_COLUMNAS.find(pair.substr(0, eq));
    // Only the first '=' splits, so "formato=%d=%m" sets date_format to "%d=%m". When eq is npos,
    // the whole piece is looked up as a role.
    if (eq == std::string::npos || role == ROLES_COLUMNAS.end())
      throw UsageError(
          "--columnas espera rol=columna (fecha, cargo, abono, importe, descripcion, referencia, "
          "saldo, formato), no \"" +
          pair + "\".");
    (*mapping)[role->second] = pair.substr(eq + 1);
    // For "fecha=Fecha,cargo=Retiros", the first pass ends at the comma at 11, giving
    // "fecha=Fecha". start becomes 12. The second pass reaches the end of the text and start
    // passes size, ending the loop.
    start = end + 1;
  }
  return mapping;
}

// The whole text must be consumed and the result finite. So "1e3" gives 1000, while "inf", "nan"
// and "5 " are rejected; strtod does skip leading spaces.
double number_of(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(d))
    throw UsageError(option + " espera un número, no \"" + text + "\".");
  return d;
}

// from_chars accepts no leading '+' or whitespace, and a value outside int range sets an error
// code. So "+3", " 3" and "99999999999" are all rejected.
int integer_of(const std::string& option, const std::string& text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw UsageError(option + " espera un número entero, no \"" + text + "\".");
  return n;
}

// No init_db here and no Needs in the table, so parsing a statement touches neither the database
// nor the master secret.
int parse(const std::vector<std::string>& args) {
  const Options o = parse_options(args, {"--preset", "--mapping", "--columnas", "--encoding"});
  const std::string path = single_file(o);
  auto mapping = columns_of(o);
  // --encoding goes into the mapping under "encoding" even when neither --mapping nor --columnas
  // was given.
  if (auto enc = o.get("--encoding")) {
    if (!mapping) mapping = json::Json::object();
    (*mapping)["encoding"] = *enc;
  }
  const std::string content = read_statement(path);
  // Only the file name, not its folder, is passed to the parser.
  const auto result = bank_parser::parse_bank_file(content, o.get("--preset"), mapping,
                                                   std::filesystem::path(path).filename().string());
  print_json(result.to_json());
  return 0;
}

int account_add(const std::vector<std::string>& args) {
  // The database is prepared before the options are checked, so it happens even on a call that is
  // then rejected.
  db::init_db();
  const Options o = parse_options(args, {"--name", "--bank-name", "--account-number", "--clabe", "--currency",
                                         "--opening-balance", "--file-format"});
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional.front());
  const std::string name = o.require("--name");
  // The opening balance defaults to 0.0 when --opening-balance is absent.
  const double opening =
      o.get("--opening-balance") ? number_of("--opening-balance", *o.get("--opening-balance")) : 0.0;
  // Absent text options are passed as empty strings and currency defaults to "MXN". Only the file
  // format stays optional.
  const auto account = reconciliation_service::crear_cuenta(
      name, o.get("--bank-name").value_or(""), o.get("--account-number").value_or(""),
      o.get("--clabe").value_or(""), o.get("--currency").value_or("MXN"), opening, o.get("--file-format"));
  print_json(account_json(account));
  return 0;
}

int account_list(const std::vector<std::string>& args) {
  db::init_db();
  const Options o = parse_options(args, {});
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional.front());
  json::Json out = json::Json::array();
  for (const auto& a : reconciliation_service::listar_cuentas()) out.push_back(account_json(a));
  print_json(out);
  return 0;
}

int load(const std::vector<std::string>& args) {
  db::init_db();
  // load takes no --encoding, so that word here is an unknown option and a UsageError.
  const Options o = parse_options(args, {"--cuenta", "--preset", "--mapping", "--columnas"}, {"--force"});
  const std::string cuenta = o.require("--cuenta");
  const std::string path = single_file(o);
  const auto mapping = columns_of(o);
  const std::string content = read_statement(path);
  const auto result = reconciliation_service::cargar_estado_cuenta(
      cuenta, content, std::filesystem::path(path).filename().string(), o.get("--preset"), mapping,
      o.has("--force"));
  print_json(result.to_json());
  return 0;
}

int movements(const std::vector<std::string>& args) {
  db::init_db();
  const Options o = parse_options(args, {"--cuenta"}, {"--pendientes"});
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional.front());
  json::Json out = json::Json::array();
  // --cuenta is optional: when absent, nullopt is passed, and --pendientes becomes a bool.
  for (const auto& m : reconciliation_service::listar_movimientos(o.get("--cuenta"), o.has("--pendientes")))
    out.push_back(movement_json(m));
  print_json(out);
  return 0;
}

int report(const std::vector<std::string>& args) {
  db::init_db();
  const Options o = parse_options(args, {"--cuenta", "--mes", "--anio"});
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional.front());
  const std::string cuenta = o.require("--cuenta");
  // Month and year are only checked to be integers here; no range check is made in this function.
  const int mes = integer_of("--mes", o.require("--mes"));
  const int anio = integer_of("--anio", o.require("--anio"));
  print_json(reconciliation_service::generate_monthly_report(cuenta, mes, anio).to_json());
  return 0;
}

int match(const std::vector<std::string>& args) {
  db::init_db();
  const Options o =
      parse_options(args, {"--rfc", "--tolerance-percent", "--tolerance-days", "--confidence-threshold"});
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional.front());
  const std::string rfc = o.require("--rfc");
  // Each tuning value stays nullopt when its option is absent and is passed to the matcher that
  // way.
  std::optional<double> pct, threshold;
  std::optional<int> days;
  namespace rm = reconciliation_matcher;
  // Refused here as a wrong call, with the option's name, before the matcher would refuse them.
  auto out_of_range = [](const std::string& option, const std::string& range, const std::string& text) {
    // Returns the error rather than throwing it, so each check below throws it with its own range
    // text.
    return UsageError(option + " debe estar entre " + range + ", no \"" + text + "\".");
  };
  // The text is parsed first, then range-checked. For example, "--tolerance-percent 5" parses to
  // 5.0, fails the range check, and the message quotes the original "5".
  if (auto v = o.get("--tolerance-percent")) {
    pct = number_of("--tolerance-percent", *v);
    if (!rm::tolerance_percent_in_range(*pct))
      throw out_of_range("--tolerance-percent", "0 y 1 (una fracción del monto)", *v);
  }
  if (auto v = o.get("--tolerance-days")) {
    days = integer_of("--tolerance-days", *v);
    if (!rm::tolerance_days_in_range(*days))
      throw out_of_range("--tolerance-days", "0 y " + std::to_string(rm::MAX_TOLERANCE_DAYS), *v);
  }
  if (auto v = o.get("--confidence-threshold")) {
    threshold = number_of("--confidence-threshold", *v);
    if (!rm::confidence_threshold_in_range(*threshold))
      throw out_of_range("--confidence-threshold", "0 y 1", *v);
  }
  print_json(reconciliation_matcher::run_auto_match(rfc, pct, days, threshold).to_json());
  return 0;
}

}  // namespace

std::vector<Command> bank_commands() {
  // Every command here needs the database except "bank parse", which is built with default Needs.
  // "match" sits at the top level, not under "bank".
  const Needs db{.database = true};
  return {
      group("bank", {leaf("parse", PARSE_USAGE, parse),
                     group("account", {leaf("add", ACCOUNT_ADD_USAGE, account_add, db),
                                       leaf("list", ACCOUNT_LIST_USAGE, account_list, db)}),
                     leaf("load", LOAD_USAGE, load, db), leaf("movements", MOVEMENTS_USAGE, movements, db),
                     leaf("report", REPORT_USAGE, report, db)}),
      leaf("match", MATCH_USAGE, match, db)};
}

}  // namespace orvanta::cli
