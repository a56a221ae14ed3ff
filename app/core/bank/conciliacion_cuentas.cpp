// The account side of conciliacion_manual.h: totals and movements of a period, creating an account
// with its checks and deleting one with everything that hangs on it.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "app/core/bank/conciliacion_manual.h"
#include "app/core/bank/reconciliation_matcher.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/text.h"
#include "app/core/base/timeutil.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::conciliacion_manual {

namespace {

// Uses the same channel name as conciliacion_manual.cpp, so both files log together; the logger is
// built once, on first use.
const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.conciliacion_manual");
  return l;
}

// The first and last day of a month; a month out of range is refused.
timeutil::MonthPeriod dias_de(const Periodo& p) {
  switch (timeutil::check_month(p.anio, p.mes)) {
    case timeutil::MonthCheck::bad_month:
      throw ValueError("Mes inválido: " + std::to_string(p.mes) + " (debe ser de 1 a 12).");
    case timeutil::MonthCheck::bad_year:
      throw ValueError("Año inválido: " + std::to_string(p.anio) + ".");
    case timeutil::MonthCheck::ok:
      break;
  }
  return timeutil::month_period(p.anio, p.mes);
}

// Binds the period's days after the account, when it is a month.
void enlazar_periodo(SQLite::Statement& st, int desde, const Periodo& p) {
  if (p.todo()) return;
  const auto dias = dias_de(p);
  st.bind(desde, dias.first);
  st.bind(desde + 1, dias.last);
}

std::string filtro(bool por_cuenta, const Periodo& p) {
  // "1 = 1" lets the date clause be appended with AND whether or not an account is filtered.
  std::string where = por_cuenta ? " WHERE bank_account_id = ?" : " WHERE 1 = 1";
  // Both ends are inclusive: the first and last day of the month are included.
  if (!p.todo()) where += " AND date >= ? AND date <= ?";
  return where;
}

bool fecha_valida(const std::string& fecha) {
  // Needs the exact YYYY-MM-DD shape, with ten characters and dashes at positions 4 and 7, plus a
  // day the matcher's day_number accepts; "2024/01/31" fails on the dashes.
  return fecha.size() == 10 && reconciliation_matcher::detail::day_number(fecha).has_value() &&
         fecha[4] == '-' && fecha[7] == '-';
}

models::Text opcional(const std::string& s) {
  // Input made only of blanks also becomes absent.
  const std::string t = text::trim(s);
  return t.empty() ? models::Text() : models::Text(t);
}

}  // namespace

std::string consulta_totales(const Periodo& periodo) {
  // Amounts are stored without sign; ABS keeps an odd row from cancelling another one out.
  return "SELECT COUNT(*), "
         "COUNT(CASE WHEN type = 'debit' THEN 1 END), TOTAL(CASE WHEN type = 'debit' THEN ABS(amount) END), "
         "COUNT(CASE WHEN type = 'credit' THEN 1 END), TOTAL(CASE WHEN type = 'credit' THEN ABS(amount) "
         "END), "
         "COUNT(CASE WHEN reconciliation_status = 'reconciled' THEN 1 END), "
         "TOTAL(CASE WHEN reconciliation_status = 'reconciled' THEN ABS(amount) END), "
         "TOTAL(ABS(amount)) FROM bank_movements" +
         filtro(true, periodo);
}

Totales totales(const std::string& cuenta_id, const Periodo& periodo) {
  auto s = db::get_session();
  SQLite::Statement st(s.db(), consulta_totales(periodo));
  st.bind(1, cuenta_id);
  enlazar_periodo(st, 2, periodo);
  Totales t;
  // An aggregate query returns one row even when there are no movements, with zero counts and 0.0
  // totals.
  if (!st.executeStep()) return t;
  t.movimientos = st.getColumn(0).getInt64();
  t.cargos = st.getColumn(1).getInt64();
  t.monto_cargos = catalogos::round2(st.getColumn(2).getDouble());
  t.abonos = st.getColumn(3).getInt64();
  t.monto_abonos = catalogos::round2(st.getColumn(4).getDouble());
  t.conciliados = st.getColumn(5).getInt64();
  t.monto_conciliado = catalogos::round2(st.getColumn(6).getDouble());
  // Partially reconciled movements count as pending, because only the fully reconciled ones are
  // subtracted.
  t.pendientes = t.movimientos - t.conciliados;
  // The raw sums are subtracted before rounding: a period of 1500.00 with 1000.00 reconciled
  // leaves 500.00 pending.
  t.monto_pendiente = catalogos::round2(st.getColumn(7).getDouble() - st.getColumn(6).getDouble());
  return t;
}

void recorrer_movimientos(const std::string& cuenta_id, const Periodo& periodo,
                          const std::function<void(const reconciliation_service::MovementLine&)>& fila) {
  if (periodo.todo()) {
    // An empty account id becomes nullopt, which reconciliation_service reads as every account.
    reconciliation_service::recorrer_lineas_movimientos(
        cuenta_id.empty() ? std::nullopt : std::optional<std::string>(cuenta_id), fila);
    return;
  }
  const bool por_cuenta = !cuenta_id.empty();
  auto s = db::get_session();
  SQLite::Statement st(s.db(), consulta_movimientos(por_cuenta, periodo));
  if (por_cuenta) st.bind(1, cuenta_id);
  // Without an account parameter, the dates move down to indexes 1 and 2.
  enlazar_periodo(st, por_cuenta ? 2 : 1, periodo);
  // The views point into the statement's current row and last only until the next step, so `fila`
  // must copy whatever it keeps.
  const auto opcional_texto = [&st](int i) -> std::optional<std::string_view> {
    const SQLite::Column c = st.getColumn(i);
    if (c.isNull()) return std::nullopt;
    return std::string_view(c.getText(), static_cast<std::size_t>(c.getBytes()));
  };
  const auto texto = [&](int i) { return opcional_texto(i).value_or(std::string_view()); };
  while (st.executeStep()) {
    // The fields follow consulta_movimientos' columns; description and reference may be NULL and
    // are passed as optional.
    fila(reconciliation_service::MovementLine{texto(0), texto(1), opcional_texto(2), texto(3), texto(4),
                                              opcional_texto(5), texto(6)});
  }
}

std::string consulta_movimientos(bool por_cuenta, const Periodo& periodo) {
  return "SELECT id, date, description, amount, type, reference, reconciliation_status FROM bank_movements" +
         filtro(por_cuenta, periodo) + " ORDER BY date, created_at, rowid";
}

int digito_verificador_clabe(const std::string& primeros17) {
  // Each digit is multiplied by a weight that cycles 3, 7, 1. Each product is reduced mod 10
  // before summing, and the digit is (10 - sum mod 10) mod 10. For "00000000000000001" the only
  // product is 1×7 = 7, so the digit is 3. A sum ending in 0 gives 0.
  static constexpr int PESOS[3] = {3, 7, 1};
  int suma = 0;
  for (std::size_t i = 0; i < 17 && i < primeros17.size(); ++i)
    suma += ((primeros17[i] - '0') * PESOS[i % 3]) % 10;
  return (10 - suma % 10) % 10;
}

std::string error_clabe(const std::string& clabe) {
  // The CLABE is optional, so an empty one passes.
  if (clabe.empty()) return {};
  if (clabe.size() != 18 || clabe.find_first_not_of("0123456789") != std::string::npos)
    return "La CLABE debe tener 18 dígitos.";
  const int esperado = digito_verificador_clabe(clabe.substr(0, 17));
  // The last character's digit value is compared with the expected one.
  if (clabe[17] - '0' != esperado)
    return "La CLABE no es válida: su dígito verificador debería ser " + std::to_string(esperado) + ".";
  return {};
}

models::BankAccount crear_cuenta(const DatosCuenta& datos) {
  models::BankAccount a;
  a.name = text::trim(datos.nombre);
  if (a.name.empty()) throw ValueError("Escribe el nombre de la cuenta.");
  const std::string clabe = text::trim(datos.clabe);
  if (const auto e = error_clabe(clabe); !e.empty()) throw ValueError(e);
  // The currency is compared exactly, without trimming or folding case, so "mxn" is refused.
  if (datos.moneda != "MXN" && datos.moneda != "USD") throw ValueError("La moneda debe ser MXN o USD.");
  const std::string fecha = text::trim(datos.fecha_saldo);
  // An empty date is allowed and is stored as absent.
  if (!fecha.empty() && !fecha_valida(fecha))
    throw ValueError("La fecha del saldo inicial debe ser una fecha del calendario como 2024-01-31.");
  a.bank_name = opcional(datos.banco);
  // Absent, not empty: accounts without a number must not collide on the table's unique rule.
  a.account_number = opcional(datos.numero);
  a.clabe = opcional(clabe);
  a.currency = datos.moneda;
  // The balance is stored as text: 100.456 rounds to 100.46 before being formatted.
  a.opening_balance = numfmt::format_float(catalogos::round2(datos.saldo_inicial));
  a.opening_date = opcional(fecha);
  a.is_active = true;
  // Each attempt inserts a fresh copy of `a`, so a retry does not start from the record a failed
  // attempt already passed to insert.
  return db::with_write_retry([&](db::Session& s) {
    models::BankAccount rec = a;
    store::insert(s.db(), rec);
    return rec;
  });
}

namespace {

Dependientes contar(SQLite::Database& d, const std::string& cuenta_id) {
  Dependientes out;
  out.movimientos = store::count<models::BankMovement>(d, "WHERE bank_account_id = ?", cuenta_id);
  out.cargas = store::count<models::BankUpload>(d, "WHERE bank_account_id = ?", cuenta_id);
  // COUNT always returns a row, which the dereference of the optional relies on.
  out.conciliaciones =
      *store::value<std::int64_t>(d,
                                  "SELECT COUNT(*) FROM reconciliation_matches WHERE bank_movement_id IN "
                                  "(SELECT id FROM bank_movements WHERE bank_account_id = ?)",
                                  cuenta_id);
  return out;
}

}  // namespace

Dependientes dependientes(const std::string& cuenta_id) {
  auto s = db::get_session();
  return contar(s.db(), cuenta_id);
}

Dependientes eliminar_cuenta(const std::string& cuenta_id) {
  // The account is checked and its dependents counted in the same write as the delete, so the
  // counts describe what was removed.
  const Dependientes antes = db::with_write_retry([&](db::Session& s) {
    auto& d = s.db();
    if (!store::exists<models::BankAccount>(d, "WHERE id = ?", cuenta_id))
      throw ValueError("Cuenta bancaria no encontrada.");
    const Dependientes cuenta = contar(d, cuenta_id);
    // The foreign keys take the uploads, movements, their matches and the periods along.
    store::remove<models::BankAccount>(d, cuenta_id);
    return cuenta;
  });
  // Logged only after the write succeeds; a refusal throws before reaching this line.
  logger()->info("Cuenta {} eliminada con {} movimientos, {} cargas y {} conciliaciones", cuenta_id,
                 antes.movimientos, antes.cargas, antes.conciliaciones);
  return antes;
}

}  // namespace orvanta::conciliacion_manual
