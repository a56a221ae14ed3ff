#pragma once

// Validation of stored CFDIs against SAT's status service: one document, the pending and failed
// documents of a batch, or any pending documents up to a limit. Each document is committed on its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/base/cancel.h"
#include "app/core/base/json.h"
#include "app/core/data/models.h"
#include "app/core/sat/sat_validator.h"

namespace orvanta::validation_service {

struct ValidationStats {
  std::int64_t total = 0;
  std::int64_t validados = 0;
  std::int64_t errores = 0;
  // The five semáforos in this order; a failed document counts under "pendiente".
  std::vector<std::pair<std::string, std::int64_t>> por_semaforo = {
      {"verde", 0}, {"amarillo", 0}, {"rojo", 0}, {"gris", 0}, {"pendiente", 0}};
  // The run stopped before its last document because it was asked to.
  bool cancelado = false;
  // The run stopped because SAT could not be reached (SinConexion): the transport's reason. The
  // document that met it and those after it were left as they were.
  std::optional<std::string> sin_conexion;

  std::int64_t semaforo(std::string_view nombre) const;
  void contar(const std::string& semaforo);
  // Documents of the run that were neither validated nor failed: left for a later run.
  std::int64_t sin_validar() const { return total - validados - errores; }
  // {"total": …, "validados": …, "errores": …, "por_semaforo": {"verde": …, …}}, and, for a run that
  // stopped early, "cancelado": true or "sin_conexion": reason, with "sin_validar".
  json::Json to_json() const;
};

// Called after each document of a run with the documents done so far and the run's total.
using Progress = std::function<void(std::int64_t hechos, std::int64_t total)>;

// Queries SAT for one document (whatever its status) and stores the answer; returns the semáforo.
// ValueError "Documento no encontrado." or "El documento no tiene expresión impresa (XML sin timbre).",
// and sat_validator::SinConexion (SAT not reached), leave the document unchanged; any other failure is
// stored on the document, then rethrown.
std::string validar_documento(const std::string& document_id, const sat_validator::Options& consulta = {});

// Runs over many documents stop between two documents when `cancel` is asked, and at the first
// document for which SAT could not be reached (the rest would wait the same way): what was validated
// stays, the documents not reached stay as they were.

// Validates the batch's documents in status "pending" or "error" (a failed query is tried again), then
// recomputes the batch's counters from its documents: success_count the validated ones, error_count
// those in "error" and those that cannot be asked (no expression), processed_documents both; status
// "completed" when every document is validated, else "partial". A batch still "processing" (its import
// runs) is left to its import.
ValidationStats validar_lote(const std::string& batch_id, const sat_validator::Options& consulta = {},
                             const Progress& progress = {}, const cancel::Token* cancel = nullptr);

// Validates at most `limite` documents in status "pending" from any batch; batch rows are untouched.
ValidationStats validar_pendientes(std::int64_t limite = 100, const sat_validator::Options& consulta = {},
                                   const Progress& progress = {}, const cancel::Token* cancel = nullptr);

// The statements of the batch list, word for word, so that their query plans can be checked: the
// latest batches (bound: how many) and one document of a batch still to validate (bound: its id).
inline constexpr const char* CLAUSULA_LOTES_RECIENTES = "ORDER BY created_at DESC LIMIT ?";
std::string sql_lotes_recientes();
inline constexpr const char* SQL_LOTE_PENDIENTE =
    "SELECT 1 FROM cfdi_documents WHERE batch_id = ? AND status IN ('pending', 'error') LIMIT 1";

// True when the batch has no document left that a batch run would take ("pending" or "error").
bool lote_validado(const std::string& batch_id);

struct LoteReciente {
  models::ValidationBatch lote;
  // Whether a batch run would take some of its documents; only read for a batch that is not
  // "processing" (false for those).
  bool por_validar = false;
};
// The `n` batches with the latest created_at, newest first, read in one session.
std::vector<LoteReciente> lotes_recientes(std::int64_t n);

}  // namespace orvanta::validation_service
