#pragma once

// Reconciliation by hand and what the reconciliation view needs around it: the totals and movements
// of an account in a period, the CFDIs matched to a movement and the ones the matcher would consider,
// matching a movement to a CFDI and undoing a match, and creating and deleting accounts with their
// checks. Every operation that writes is one unit of work.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/core/bank/reconciliation_service.h"
#include "app/core/data/models.h"

namespace orvanta::conciliacion_manual {

// A month of a year, or every date when `mes` is 0.
struct Periodo {
  int anio = 0;
  int mes = 0;
  bool todo() const { return mes == 0; }
};

// Counts and amounts (without sign) of an account's movements in a period. "Pendiente" is every
// movement not reconciled in full, partial ones included.
struct Totales {
  std::int64_t movimientos = 0;
  std::int64_t cargos = 0;
  double monto_cargos = 0.0;
  std::int64_t abonos = 0;
  double monto_abonos = 0.0;
  std::int64_t conciliados = 0;
  double monto_conciliado = 0.0;
  std::int64_t pendientes = 0;
  double monto_pendiente = 0.0;
};

// One aggregate query over the account's movements of the period, through its date index. A month
// out of range is a ValueError.
Totales totales(const std::string& cuenta_id, const Periodo& periodo);
// The statement totales() runs and its parameters after the account, for checking its plan.
std::string consulta_totales(const Periodo& periodo);

// The account's movements of the period (every account's when `cuenta_id` is empty), in the order of
// reconciliation_service::listar_movimientos, handed over one at a time.
void recorrer_movimientos(const std::string& cuenta_id, const Periodo& periodo,
                          const std::function<void(const reconciliation_service::MovementLine&)>& fila);
// The statement recorrer_movimientos runs for a month, for checking its plan.
std::string consulta_movimientos(bool por_cuenta, const Periodo& periodo);

// The unreconciled movements of the account and period that the matcher, run now for the active RFCs
// with its default tuning, would leave as ambiguous (and no RFC would match on its own).
std::unordered_set<std::string> movimientos_ambiguos(const std::string& cuenta_id, const Periodo& periodo);

// A CFDI matched to a movement.
struct Conciliacion {
  std::string id;  // of the match row
  std::string cfdi_id;
  std::string uuid;
  std::string emisor;
  std::string total;  // as stored
  double monto_conciliado = 0.0;
  std::string tipo;  // "auto" or "manual"
  std::optional<double> score;
};

// A CFDI the matcher would consider for the movement, with its score.
struct Candidato {
  std::string cfdi_id;
  std::string uuid;
  std::string emisor;
  std::string total;
  std::string fecha;
  double score = 0.0;
};

struct DetalleMovimiento {
  models::BankMovement movimiento;
  std::vector<Conciliacion> conciliaciones;  // in the order written
  // Best first, without the CFDIs already matched to it; only while the movement is not reconciled.
  std::vector<Candidato> candidatos;
  bool ambiguo = false;
};

// "Movimiento no encontrado." for an unknown id.
DetalleMovimiento detalle_movimiento(const std::string& movimiento_id);

struct ResultadoManual {
  std::string conciliacion_id;
  std::string uuid;  // of the CFDI, as stored
  double monto_conciliado = 0.0;
  reconciliation_service::ReconciliationStatus estado =
      reconciliation_service::ReconciliationStatus::unreconciled;
};

// Matches the movement to a stored CFDI by hand: the amount matched is what the movement still lacks,
// at most the CFDI's total. Refused (ValueError) when the movement is reconciled in full, the CFDI is
// of another RFC than the account's (or, for an account without RFC, neither emitted nor received by
// an active RFC), or is already matched to the movement.
ResultadoManual conciliar(const std::string& movimiento_id, const std::string& cfdi_id);
// The same for the CFDI of a UUID as typed or pasted (blanks around it and letter case do not matter).
ResultadoManual conciliar_por_uuid(const std::string& movimiento_id, const std::string& uuid);

// Removes a match, automatic or manual, and recomputes its movement's status, which it returns.
reconciliation_service::ReconciliationStatus deshacer(const std::string& conciliacion_id);

// What a new account takes; empty texts are stored as absent.
struct DatosCuenta {
  std::string nombre{};
  std::string banco{};
  std::string numero{};
  std::string clabe{};
  std::string moneda = "MXN";
  double saldo_inicial = 0.0;
  std::string fecha_saldo{};  // YYYY-MM-DD or empty
};

// The CLABE's check digit for its first 17 digits (weights 3, 7, 1).
int digito_verificador_clabe(const std::string& primeros17);
// Empty when the CLABE is acceptable (empty, or 18 digits with the right check digit); else why not.
std::string error_clabe(const std::string& clabe);

// Checks the data (name, CLABE, currency, date) and stores the account, active and without RFC. The
// balance is rounded to cents. An account number another account has is the database's refusal.
models::BankAccount crear_cuenta(const DatosCuenta& datos);

// What deleting an account takes with it.
struct Dependientes {
  std::int64_t movimientos = 0;
  std::int64_t cargas = 0;
  std::int64_t conciliaciones = 0;
};
Dependientes dependientes(const std::string& cuenta_id);
// Deletes the account with its uploads, movements, their matches and its periods; what went with it.
// "Cuenta bancaria no encontrada." for an unknown id.
Dependientes eliminar_cuenta(const std::string& cuenta_id);

}  // namespace orvanta::conciliacion_manual
