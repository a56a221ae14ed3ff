/*
 * Read-only queries over the RFC registry for the window's RFC table, each done in a single read
 * session.
 */
#include "app/core/custody/rfc_consultas.h"

#include <set>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::rfc_consultas {

std::vector<RfcConFiel> rfcs_con_fiel() {
  auto session = db::get_session();
  auto rfcs = store::select<models::Rfc>(session.db(), "ORDER BY rfc");
  // Only rfc_id is read from fiel and kept in a set, so each RFC's flag is a lookup rather than
  // one query per RFC.
  const auto ids = store::value_list<std::string>(session.db(), "SELECT rfc_id FROM fiel");
  const std::set<std::string> con_fiel(ids.begin(), ids.end());
  std::vector<RfcConFiel> out;
  out.reserve(rfcs.size());
  for (auto& r : rfcs) {
    RfcConFiel f;
    f.con_fiel = con_fiel.count(r.id) > 0;
    f.rfc = std::move(r);
    out.push_back(std::move(f));
  }
  return out;
}

EfectosEliminacion efectos_eliminacion(const std::string& rfc_id) {
  auto session = db::get_session();
  auto& db = session.db();
  auto rfc = store::get<models::Rfc>(db, rfc_id);
  // Throws before any counting, so an unknown id never yields an all-zero result.
  if (!rfc) throw ValueError("RFC no encontrado.");
  EfectosEliminacion e;
  e.rfc = rfc->rfc;
  e.con_fiel = store::count<models::Fiel>(db, "WHERE rfc_id = ?", rfc_id) > 0;
  e.coeficientes = store::count<models::RfcCoeficiente>(db, "WHERE rfc_id = ?", rfc_id);
  e.cuentas_bancarias = store::count<models::BankAccount>(db, "WHERE rfc_id = ?", rfc_id);
  // Documents are counted by their owner column, rfc_owner_id, not by rfc_id as the other tables
  // are.
  e.cfdi = store::count<models::CfdiDocument>(db, "WHERE rfc_owner_id = ?", rfc_id);
  return e;
}

}  // namespace orvanta::rfc_consultas
