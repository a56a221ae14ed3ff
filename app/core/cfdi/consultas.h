#pragma once

// Read-only figures over the stored CFDIs for the window's first view: the counters and the latest
// documents. Each call reads in a session of its own.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/core/data/models.h"

namespace orvanta::consultas {

// The statements, word for word, so that their query plans can be checked against the indexes.
inline constexpr const char* SQL_TOTAL_DOCS = "SELECT COUNT(*) FROM cfdi_documents";
inline constexpr const char* SQL_TOTAL_RFCS = "SELECT COUNT(*) FROM rfcs WHERE is_active = 1";
inline constexpr const char* SQL_TOTAL_LOTES = "SELECT COUNT(*) FROM validation_batches";
inline constexpr const char* SQL_POR_SEMAFORO =
    "SELECT semaforo, COUNT(*) FROM cfdi_documents GROUP BY semaforo";
// Every column of the `n` documents with the latest created_at, newest first (bound: n).
inline constexpr const char* CLAUSULA_RECIENTES = "ORDER BY created_at DESC LIMIT ?";
std::string sql_documentos_recientes();

struct ResumenTablero {
  std::int64_t total_docs = 0;
  std::int64_t total_rfcs = 0;  // active ones only
  std::int64_t total_lotes = 0;
  // Documents per stored semáforo; documents without one are left out.
  std::map<std::string, std::int64_t> por_semaforo;
};

// The counters, read in one session.
ResumenTablero resumen_tablero();

// The `n` documents with the latest created_at, newest first.
std::vector<models::CfdiDocument> documentos_recientes(std::int64_t n);

}  // namespace orvanta::consultas
