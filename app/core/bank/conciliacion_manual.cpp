/*
 * Reconciles a bank movement with a CFDI by hand and builds the detail the view shows for one
 * movement. conciliar and conciliar_por_uuid find the CFDI inside a retried write and share
 * escribir. escribir checks the movement, the account's RFC and repeats, inserts a manual match
 * for the amount still missing and recomputes the movement's status. deshacer removes a match and
 * recomputes the status the same way. The reads build one matcher Evaluador per active RFC and
 * combine their verdicts: a movement counts as ambiguous when some RFC finds it ambiguous and none
 * would match it automatically.
 */
#include "app/core/bank/conciliacion_manual.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/core/bank/reconciliation_matcher.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/text.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::conciliacion_manual {

using reconciliation_service::ReconciliationStatus;
using reconciliation_service::to_amount;

namespace {

// Same channel name as in conciliacion_cuentas.cpp, so both files log together.
const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.conciliacion_manual");
  return l;
}

// One evaluator per active RFC, each reading its documents once.
std::vector<reconciliation_matcher::Evaluador> evaluadores() {
  std::vector<reconciliation_matcher::Evaluador> out;
  for (const auto& r : rfc_service::listar_rfcs(true)) out.emplace_back(r.rfc);
  return out;
}

// Whether a run of every active RFC would leave the movement ambiguous: one of them finds it
// ambiguous and none would match it.
bool es_ambiguo(const std::vector<reconciliation_matcher::Evaluador>& todos, const models::BankMovement& m) {
  // An automatic match by any RFC ends the search with false, whatever the order. If A is
  // ambiguous and B would match, the result is false; if A is ambiguous and B does nothing, it is
  // true.
  bool ambiguo = false;
  for (const auto& e : todos) {
    const auto accion = e.evaluar(m).accion;
    if (accion == reconciliation_matcher::Accion::auto_match) return false;
    if (accion == reconciliation_matcher::Accion::ambiguous) ambiguo = true;
  }
  return ambiguo;
}

std::vector<Conciliacion> conciliaciones_de(SQLite::Database& d, const std::string& movimiento_id) {
  SQLite::Statement st(
      d,
      "SELECT m.id, m.cfdi_document_id, c.uuid_cfdi, c.rfc_emisor, c.total, m.amount_matched, "
      "m.match_type, m.confidence_score FROM reconciliation_matches m "
      "LEFT JOIN cfdi_documents c ON c.id = m.cfdi_document_id "
      "WHERE m.bank_movement_id = ? ORDER BY m.rowid");
  st.bind(1, movimiento_id);
  // NULL columns read as empty strings; this covers a match whose CFDI row the LEFT JOIN does not
  // find.
  const auto text = [&st](int i) {
    return st.getColumn(i).isNull() ? std::string() : st.getColumn(i).getString();
  };
  std::vector<Conciliacion> out;
  while (st.executeStep()) {
    Conciliacion c;
    c.id = text(0);
    c.cfdi_id = text(1);
    c.uuid = text(2);
    c.emisor = text(3);
    c.total = text(4);
    c.monto_conciliado = to_amount(text(5));
    c.tipo = text(6);
    // A NULL score stays absent rather than becoming 0.
    if (!st.getColumn(7).isNull()) c.score = to_amount(text(7));
    out.push_back(std::move(c));
  }
  return out;
}

// The candidates of every active RFC's evaluation, each CFDI once with its best score, best first.
std::vector<Candidato> candidatos_de(const std::vector<reconciliation_matcher::Evaluador>& todos,
                                     const models::BankMovement& m, bool& ambiguo) {
  std::vector<Candidato> out;
  // Maps each CFDI id to its index in `out`, so a later RFC that finds the same CFDI raises its
  // score instead of adding a duplicate: 0.6 from A and 0.8 from B leave one entry scored 0.8.
  std::map<std::string, std::size_t> visto;
  bool alguno_ambiguo = false, alguno_concilia = false;
  for (const auto& e : todos) {
    const auto ev = e.evaluar(m);
    alguno_ambiguo |= ev.accion == reconciliation_matcher::Accion::ambiguous;
    alguno_concilia |= ev.accion == reconciliation_matcher::Accion::auto_match;
    for (const auto& c : ev.candidatos) {
      const auto [it, nuevo] = visto.emplace(c.documento.id, out.size());
      if (!nuevo) {
        out[it->second].score = std::max(out[it->second].score, c.score);
        continue;
      }
      out.push_back({c.documento.id, c.documento.uuid_cfdi, c.documento.rfc_emisor,
                     c.documento.total.value_or(""), c.documento.fecha_emision.value_or(""), c.score});
    }
  }
  // The stable sort keeps the first-seen order among equal scores.
  std::stable_sort(out.begin(), out.end(),
                   [](const Candidato& a, const Candidato& b) { return a.score > b.score; });
  // This is the same rule es_ambiguo applies.
  ambiguo = alguno_ambiguo && !alguno_concilia;
  return out;
}

std::string uuid_de(const models::CfdiDocument& doc) {
  // Falls back to the internal id in messages when the CFDI has no UUID.
  return doc.uuid_cfdi.empty() ? doc.id : doc.uuid_cfdi;
}

// Whether the CFDI belongs to the account: to the account's RFC when it has one, else to the firm (an
// active RFC emitted it in a role that emits, or received it in a role that receives).
void comprobar_rfc(SQLite::Database& d, const models::BankAccount& cuenta, const models::CfdiDocument& doc) {
  const std::string& emisor = doc.rfc_emisor;
  const std::string& receptor = doc.rfc_receptor;
  // An empty rfc_id counts as having none. If the account names an RFC row that is missing, the
  // match is refused and "?" is shown.
  if (cuenta.rfc_id && !cuenta.rfc_id->empty()) {
    const auto rfc = store::get<models::Rfc>(d, *cuenta.rfc_id);
    if (rfc && (rfc->rfc == emisor || rfc->rfc == receptor)) return;
    throw ValueError("El CFDI " + uuid_de(doc) + " no es de " + (rfc ? rfc->rfc : std::string("?")) +
                     ", el RFC de la cuenta.");
  }
  // Without an account RFC, either the emitter must be active in an emitting role or the receiver
  // active in a receiving role.
  const bool emitido = store::exists<models::Rfc>(
      d, "WHERE rfc = ? AND is_active = 1 AND tipo IN ('emisor', 'ambos')", emisor);
  const bool recibido = store::exists<models::Rfc>(
      d, "WHERE rfc = ? AND is_active = 1 AND tipo IN ('receptor', 'ambos')", receptor);
  if (!emitido && !recibido)
    throw ValueError("El CFDI " + uuid_de(doc) + " no fue emitido ni recibido por un RFC activo.");
}

double monto_conciliado_de(SQLite::Database& d, const std::string& movimiento_id) {
  double suma = 0.0;
  for (const auto& t : store::value_list<std::string>(
           d, "SELECT amount_matched FROM reconciliation_matches WHERE bank_movement_id = ?", movimiento_id))
    suma += to_amount(t);
  return suma;
}

ReconciliationStatus estado_de(SQLite::Database& d, const std::string& movimiento_id) {
  const auto m = store::get<models::BankMovement>(d, movimiento_id);
  // A missing movement, or a status text status_of does not recognise, reads as unreconciled.
  if (!m) return ReconciliationStatus::unreconciled;
  return reconciliation_service::status_of(m->reconciliation_status)
      .value_or(ReconciliationStatus::unreconciled);
}

// The match written in `s`, with the checks in the same unit of work as the write.
ResultadoManual escribir(db::Session& s, const std::string& movimiento_id, const models::CfdiDocument& doc) {
  auto& d = s.db();
  const auto mov = store::get<models::BankMovement>(d, movimiento_id);
  if (!mov) throw ValueError("Movimiento no encontrado.");
  const auto cuenta = store::get<models::BankAccount>(d, mov->bank_account_id);
  if (!cuenta) throw ValueError("Cuenta bancaria no encontrada.");
  const double monto = std::fabs(to_amount(mov->amount));
  // Amounts are compared without sign and rounded to cents. A movement of 1000 with 600 already
  // matched lacks 400; a remainder below half a cent rounds to 0 and is refused.
  const double falta = catalogos::round2(monto - monto_conciliado_de(d, movimiento_id));
  if (reconciliation_service::status_of(mov->reconciliation_status) == ReconciliationStatus::reconciled ||
      falta <= 0)
    throw ValueError("El movimiento ya está conciliado por completo.");
  comprobar_rfc(d, *cuenta, doc);
  // Only a repeat on the same movement is refused; the CFDI may still be matched to other
  // movements.
  if (store::exists<models::ReconciliationMatch>(d, "WHERE bank_movement_id = ? AND cfdi_document_id = ?",
                                                 movimiento_id, doc.id))
    throw ValueError("El CFDI " + uuid_de(doc) + " ya está conciliado con este movimiento.");
  const double total = std::fabs(to_amount(doc.total));
  // With 400 missing, a total of 250 applies 250 and a total of 900 applies 400; a zero total
  // applies the whole 400.
  const double aplicado = total > 0 ? std::min(total, falta) : falta;
  models::ReconciliationMatch match;
  match.bank_movement_id = movimiento_id;
  match.cfdi_document_id = doc.id;
  match.amount_matched = numfmt::format_float(aplicado);
  match.match_type = "manual";
  store::insert(d, match);
  // The status is recomputed in the same session as the insert, then read back, so the result
  // shows the new state.
  reconciliation_matcher::detail::update_movement_status(s, movimiento_id);
  return {match.id, doc.uuid_cfdi, aplicado, estado_de(d, movimiento_id)};
}

}  // namespace

std::unordered_set<std::string> movimientos_ambiguos(const std::string& cuenta_id, const Periodo& periodo) {
  std::vector<models::BankMovement> pendientes;
  recorrer_movimientos(cuenta_id, periodo, [&](const reconciliation_service::MovementLine& l) {
    // Only fully unreconciled movements are tested, so partial ones are skipped. Each becomes a
    // BankMovement with only its id, date, amount, type and reference filled.
    if (l.reconciliation_status != reconciliation_service::to_text(ReconciliationStatus::unreconciled))
      return;
    models::BankMovement m;
    m.id = l.id;
    m.date = l.date;
    m.amount = l.amount;
    m.type = l.type;
    if (l.reference) m.reference = std::string(*l.reference);
    pendientes.push_back(std::move(m));
  });
  std::unordered_set<std::string> out;
  // The evaluators are built only when there is something to test.
  if (pendientes.empty()) return out;
  const auto todos = evaluadores();
  for (const auto& m : pendientes)
    if (es_ambiguo(todos, m)) out.insert(m.id);
  return out;
}

DetalleMovimiento detalle_movimiento(const std::string& movimiento_id) {
  DetalleMovimiento out;
  {
    auto s = db::get_session();
    auto m = store::get<models::BankMovement>(s.db(), movimiento_id);
    if (!m) throw ValueError("Movimiento no encontrado.");
    out.movimiento = std::move(*m);
    out.conciliaciones = conciliaciones_de(s.db(), movimiento_id);
  }
  // A reconciled movement gets no candidates, and ambiguo stays false.
  if (reconciliation_service::status_of(out.movimiento.reconciliation_status) !=
      ReconciliationStatus::reconciled)
    out.candidatos = candidatos_de(evaluadores(), out.movimiento, out.ambiguo);
  std::erase_if(out.candidatos, [&](const Candidato& c) {
    return std::any_of(out.conciliaciones.begin(), out.conciliaciones.end(),
                       [&](const Conciliacion& m) { return m.cfdi_id == c.cfdi_id; });
  });
  // Only a movement with nothing matched reads "Ambiguo" in the table.
  if (!out.conciliaciones.empty()) out.ambiguo = false;
  return out;
}

ResultadoManual conciliar(const std::string& movimiento_id, const std::string& cfdi_id) {
  // The CFDI lookup and the match run in one retried write; the log line follows only a success.
  const auto r = db::with_write_retry([&](db::Session& s) {
    const auto doc = store::get<models::CfdiDocument>(s.db(), cfdi_id);
    if (!doc) throw ValueError("CFDI no encontrado.");
    return escribir(s, movimiento_id, *doc);
  });
  logger()->info("Conciliación manual del movimiento {} con el CFDI {}", movimiento_id, cfdi_id);
  return r;
}

ResultadoManual conciliar_por_uuid(const std::string& movimiento_id, const std::string& uuid) {
  const std::string limpio = text::trim(uuid);
  // Blank input is refused before any write is opened.
  if (limpio.empty()) throw ValueError("Escribe o pega el UUID del CFDI.");
  const auto r = db::with_write_retry([&](db::Session& s) {
    // The UUID as stored may be in either case; the index of uuid_cfdi serves all three forms.
    const auto doc =
        store::find_one<models::CfdiDocument>(s.db(), "WHERE uuid_cfdi IN (?, ?, ?) ORDER BY rowid", limpio,
                                              text::upper(limpio), text::lower(limpio));
    if (!doc) throw ValueError("No hay un CFDI guardado con el UUID «" + limpio + "».");
    return escribir(s, movimiento_id, *doc);
  });
  logger()->info("Conciliación manual del movimiento {} con el UUID {}", movimiento_id, limpio);
  return r;
}

ReconciliationStatus deshacer(const std::string& conciliacion_id) {
  const auto estado = db::with_write_retry([&](db::Session& s) {
    auto& d = s.db();
    const auto match = store::get<models::ReconciliationMatch>(d, conciliacion_id);
    // Undoing a match that is already gone, for example twice, is refused.
    if (!match) throw ValueError("La conciliación ya no existe.");
    store::remove<models::ReconciliationMatch>(d, conciliacion_id);
    // The status is recomputed from the matches that remain.
    reconciliation_matcher::detail::update_movement_status(s, match->bank_movement_id);
    return estado_de(d, match->bank_movement_id);
  });
  logger()->info("Conciliación {} deshecha", conciliacion_id);
  return estado;
}

}  // namespace orvanta::conciliacion_manual
