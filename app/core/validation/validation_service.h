#pragma once

// Validation of stored CFDIs against SAT's status service: one document, the pending documents of a
// batch, or any pending documents up to a limit. Each document is committed on its own.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  std::int64_t semaforo(std::string_view nombre) const;
  void contar(const std::string& semaforo);
  // {"total": …, "validados": …, "errores": …, "por_semaforo": {"verde": …, …}}
  json::Json to_json() const;
};

// Called after each document of a run with the documents done so far and the run's total.
using Progress = std::function<void(std::int64_t hechos, std::int64_t total)>;

// Queries SAT for one document (whatever its status) and stores the answer; returns the semáforo.
// ValueError "Documento no encontrado." or "El documento no tiene expresión impresa (XML sin timbre)."
// leave the document unchanged; any other failure is stored on the document, then rethrown.
std::string validar_documento(const std::string& document_id, const sat_validator::Options& consulta = {});

// Validates the batch's documents in status "pending", then rewrites the batch's counters and status.
ValidationStats validar_lote(const std::string& batch_id, const sat_validator::Options& consulta = {},
                             const Progress& progress = {});

// Validates at most `limite` documents in status "pending" from any batch; batch rows are untouched.
ValidationStats validar_pendientes(std::int64_t limite = 100, const sat_validator::Options& consulta = {},
                                   const Progress& progress = {});

// The statements of the batch list, word for word, so that their query plans can be checked: the
// latest batches (bound: how many) and one pending document of a batch (bound: its id).
inline constexpr const char* CLAUSULA_LOTES_RECIENTES = "ORDER BY created_at DESC LIMIT ?";
std::string sql_lotes_recientes();
inline constexpr const char* SQL_LOTE_PENDIENTE =
    "SELECT 1 FROM cfdi_documents WHERE batch_id = ? AND status = 'pending' LIMIT 1";

// True when the batch has no document left whose status is "pending".
bool lote_validado(const std::string& batch_id);

struct LoteReciente {
  models::ValidationBatch lote;
  // Whether it has no pending document; only read for a completed batch (false for the others).
  bool validado = false;
};
// The `n` batches with the latest created_at, newest first, read in one session.
std::vector<LoteReciente> lotes_recientes(std::int64_t n);

}  // namespace orvanta::validation_service
