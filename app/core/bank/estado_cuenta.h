#pragma once

// Loading a statement as the user chooses its columns: the preview of a file (columns found by their
// names, or the ones the account's last statement of the same headers was read by), the check that a
// choice reads at least one movement, and the load that remembers the choice for the account.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bank/bank_parser.h"
#include "app/core/bank/reconciliation_service.h"

namespace orvanta::estado_cuenta {

// A file before it is loaded.
struct Vista {
  std::vector<std::string> headers;
  // The first records after the header row, as texts.
  std::vector<std::vector<std::string>> filas;
  // The columns proposed: found in the file, or remembered for the account.
  bank_parser::ColumnMapping mapping;
  bool recordada = false;
};

// How many records the preview shows.
inline constexpr std::size_t FILAS_VISTA = 8;

// The preview of `content` for the account (an unknown or empty account proposes only what is found).
// A workbook the reader refuses fails with its message.
Vista previsualizar(const std::string& cuenta_id, std::string_view content);

// Why the choice reads no movement from the file (a missing column, every row refused, no rows at
// all), in the user's words; nothing when it reads at least one.
std::optional<std::string> motivo_rechazo(std::string_view content,
                                          const bank_parser::ColumnMapping& mapping);

// Loads the file with the choice into the account: a choice motivo_rechazo refuses is a ValueError
// with that reason before anything is stored. A stored load remembers the choice for the account.
reconciliation_service::UploadResult cargar(const std::string& cuenta_id, std::string_view content,
                                            const std::string& file_name,
                                            const bank_parser::ColumnMapping& mapping, bool force = false,
                                            const reconciliation_service::AvanceCarga& avance = {});

// The choice remembered for the account when it was made for these same headers.
std::optional<bank_parser::ColumnMapping> eleccion_recordada(const std::string& cuenta_id,
                                                             const std::vector<std::string>& headers);
void recordar_eleccion(const std::string& cuenta_id, const std::vector<std::string>& headers,
                       const bank_parser::ColumnMapping& mapping);

}  // namespace orvanta::estado_cuenta
