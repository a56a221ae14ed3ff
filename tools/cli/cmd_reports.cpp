/*
 * Command-line handlers for the four monthly fiscal reports (ISR, IVA, retenciones, nomina), the
 * DIOT report, and two setters: a coefficient per RFC and month, and a DIOT classification per
 * receptor and emisor. Each report handler reads month and year through periodo, opens the
 * database, then resolves --rfc through rfc_del_reporte, which reads the RFC registry.
 * reporte_fiscal builds the four fiscal leaves from one body, and only its pick lambda decides
 * which report's JSON is printed. With --xlsx the four reports are computed once and used both for
 * the workbook and for the printed JSON.
 */
#include <charconv>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/base/timeutil.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/reports/diot_service.h"
#include "app/core/reports/excel_export.h"
#include "app/core/reports/fiscal_service.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {
namespace {

// Accepts only the whole text as a base-10 integer within [minimo, maximo]; "--mes 0" and "--mes
// 1.5" both throw a UsageError.
int entero(const std::string& opcion, const std::string& texto, int minimo, int maximo, const char* que) {
  int n = 0;
  auto [end, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  if (ec != std::errc() || end != texto.data() + texto.size() || n < minimo || n > maximo) {
    throw UsageError(opcion + " espera " + que + " entre " + std::to_string(minimo) + " y " +
                     std::to_string(maximo) + ", no \"" + texto + "\".");
  }
  return n;
}

// The month of a report and the RFC it covers (absent: every active RFC).
struct Periodo {
  int mes;
  int anio;
  std::optional<std::string> rfc;
};

// Leaves rfc empty; the report handlers fill it afterwards through rfc_del_reporte, once the
// database is open.
Periodo periodo(const Options& o) {
  return {entero("--mes", o.require("--mes"), 1, 12, "un mes"),
          entero("--anio", o.require("--anio"), timeutil::MIN_YEAR, timeutil::MAX_YEAR, "un año"),
          std::nullopt};
}

// --rfc in its normal form. A report of an RFC the registry does not hold, or holds deactivated,
// would come out empty and read as a month without operations: that is refused instead.
std::optional<std::string> rfc_del_reporte(const Options& o) {
  const auto texto = o.get("--rfc");
  if (!texto) return std::nullopt;
  // Normalised before the lookup, so the registry is searched with the normal form, and that form
  // is what the report covers.
  const std::string rfc = rfc_service::normalizar(*texto);
  // Text that normalises to nothing is a usage error, not an unknown RFC.
  if (rfc.empty()) throw UsageError("--rfc espera un RFC.");
  const auto registrado = rfc_service::buscar_por_rfc(rfc);
  if (!registrado) throw ValueError("El RFC " + rfc + " no está registrado.");
  if (!registrado->is_active)
    throw ValueError("El RFC " + rfc + " está desactivado; los reportes solo cuentan los RFC activos.");
  return rfc;
}

// Alcance is built as rfc, month, year, an order that differs from Periodo's fields.
excel_export::Alcance alcance(const Periodo& p) { return {p.rfc, p.mes, p.anio}; }

void sin_posicionales(const Options& o) {
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional[0]);
}

// The four fiscal reports of one period, kept together so the workbook and the printed report come
// from a single computation.
struct Fiscales {
  fiscal_service::IsrResult isr;
  fiscal_service::IvaResult iva;
  fiscal_service::RetencionesResult ret;
  fiscal_service::NominaResult nom;
};

Fiscales los_cuatro(const Periodo& p) {
  return {fiscal_service::generate_isr_report(p.mes, p.anio, std::nullopt, p.rfc),
          fiscal_service::generate_iva_report(p.mes, p.anio, p.rfc),
          fiscal_service::generate_retenciones_report(p.mes, p.anio, p.rfc),
          fiscal_service::generate_nomina_report(p.mes, p.anio, p.rfc)};
}

// One of the four fiscal reports; with --xlsx the fiscal workbook of all four is written too.
template <class Pick>
Handler reporte_fiscal(Pick pick) {
  // pick is captured by value, so each leaf keeps its own lambda.
  return [pick](const std::vector<std::string>& args) {
    Options o = parse_options(args, {"--mes", "--anio", "--cliente", "--xlsx", "--rfc"});
    sin_posicionales(o);
    Periodo p = periodo(o);
    db::init_db();
    // Done after init_db because rfc_del_reporte reads the RFC registry.
    p.rfc = rfc_del_reporte(o);
    json::Json salida;
    // With --xlsx all four reports are generated once and pick only converts one of them; without
    // it pick gets nullopt and generates just the report it prints.
    if (auto xlsx = o.get("--xlsx")) {
      const Fiscales f = los_cuatro(p);
      // The workbook is written before anything is printed, so a failed write throws and no JSON
      // appears.
      excel_export::guardar_archivo(
          *xlsx, excel_export::exportar_reporte_fiscal(f.isr, f.iva, f.ret, f.nom, alcance(p)));
      salida = pick(f, p);
    } else {
      salida = pick(std::nullopt, p);
    }
    print_json(salida);
    return 0;
  };
}

int reporte_diot(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--mes", "--anio", "--cliente", "--xlsx", "--rfc"});
  sin_posicionales(o);
  Periodo p = periodo(o);
  db::init_db();
  p.rfc = rfc_del_reporte(o);
  // An absent --cliente reaches the DIOT as an empty string.
  const auto r = diot_service::generate_diot_report(p.mes, p.anio, o.get("--cliente").value_or(""), p.rfc);
  if (auto xlsx = o.get("--xlsx"))
    excel_export::guardar_archivo(*xlsx, excel_export::exportar_diot(r, p.rfc));
  print_json(diot_service::to_json(r));
  return 0;
}

int coef_set(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--rfc-id", "--anio", "--mes", "--valor"});
  sin_posicionales(o);
  const std::string rfc_id = o.require("--rfc-id");
  // Reuses periodo so --mes and --anio get the same range checks as the reports; only its month
  // and year are used here.
  const Periodo p = periodo(o);
  const std::string valor = o.require("--valor");
  db::init_db();
  // --valor is handed over as the text given; what it accepts is decided by guardar_coeficiente,
  // and the record it returns is what gets printed.
  const auto c = fiscal_service::guardar_coeficiente(rfc_id, p.anio, p.mes, valor);
  print_json(
      json::Json{{"rfc_id", c.rfc_id}, {"anio", c.anio}, {"mes", c.mes}, {"coeficiente", c.coeficiente}});
  return 0;
}

int override_set(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--receptor", "--emisor", "--tipo"});
  sin_posicionales(o);
  const std::string receptor = o.require("--receptor");
  const std::string emisor = o.require("--emisor");
  const std::string tipo = o.require("--tipo");
  db::init_db();
  // The printed fields come from the record guardar_clasificacion returns, not from the arguments.
  const auto c = diot_service::guardar_clasificacion(receptor, emisor, tipo);
  print_json(json::Json{
      {"rfc_receptor", c.rfc_receptor}, {"rfc_emisor", c.rfc_emisor}, {"tipo_operacion", c.tipo_operacion}});
  return 0;
}

// The shared usage tail, appended after each report's name in the leaves below.
constexpr const char* OPCIONES = " --mes M --anio Y [--rfc RFC] [--cliente NOMBRE] [--xlsx ARCHIVO]";

}  // namespace

std::vector<Command> report_commands() {
  const Needs db{.database = true};
  using F = std::optional<Fiscales>;
  // Each pick uses the precomputed report when one is given, and otherwise generates only its own;
  // ISR gets nullopt in the same argument as in los_cuatro, so both paths ask for the same report.
  auto isr = [](const F& f, const Periodo& p) {
    return fiscal_service::to_json(
        f ? f->isr : fiscal_service::generate_isr_report(p.mes, p.anio, std::nullopt, p.rfc));
  };
  auto iva = [](const F& f, const Periodo& p) {
    return fiscal_service::to_json(f ? f->iva : fiscal_service::generate_iva_report(p.mes, p.anio, p.rfc));
  };
  auto ret = [](const F& f, const Periodo& p) {
    return fiscal_service::to_json(f ? f->ret
                                     : fiscal_service::generate_retenciones_report(p.mes, p.anio, p.rfc));
  };
  auto nom = [](const F& f, const Periodo& p) {
    return fiscal_service::to_json(f ? f->nom : fiscal_service::generate_nomina_report(p.mes, p.anio, p.rfc));
  };
  return {
      group("report",
            {leaf("isr", std::string("report isr") + OPCIONES, reporte_fiscal(isr), db),
             leaf("iva", std::string("report iva") + OPCIONES, reporte_fiscal(iva), db),
             leaf("retenciones", std::string("report retenciones") + OPCIONES, reporte_fiscal(ret), db),
             leaf("nomina", std::string("report nomina") + OPCIONES, reporte_fiscal(nom), db),
             leaf("diot", std::string("report diot") + OPCIONES, reporte_diot, db)}),
      group("coef", {leaf("set", "coef set --rfc-id ID --anio Y --mes M --valor X", coef_set, db)}),
      group("diot-override",
            {leaf("set", "diot-override set --receptor RFC --emisor RFC --tipo T", override_set, db)}),
  };
}

}  // namespace orvanta::cli
