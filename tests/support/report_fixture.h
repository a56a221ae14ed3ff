#pragma once

// Stored documents for the report tests: each CFDI is written as a file under a test folder and stored
// as the import would store it (its tax summary included), with the semáforo the test asks for. The
// sample month is a small fixed firm and month (March 2024) that touches every rule of the reports.

#include <filesystem>
#include <optional>
#include <string>

#include "app/core/data/models.h"
#include "tests/support/cfdi_builder.h"

namespace orvanta::test {

// The sample month's RFCs.
inline constexpr const char* RFC_FIRMA = "FIR010101AA1";    // tipo ambos: issues and receives
inline constexpr const char* RFC_EMISORA = "EMI010101AA2";  // tipo emisor only
inline constexpr const char* RFC_INACTIVA = "INA010101AA3";

// Inserts an RFC row; returns its id.
std::string store_rfc(const std::string& rfc, const std::string& tipo = "ambos", bool activo = true);

// Writes the CFDI to dir/<uuid>.xml (unless sin_archivo) and stores its document row.
models::CfdiDocument store_cfdi(const std::filesystem::path& dir, const CfdiFields& f,
                                const std::string& semaforo = "verde", bool sin_archivo = false);

// A stored document row with a path to a file that does not exist (as when the file was moved away).
models::CfdiDocument store_cfdi_sin_archivo(const std::filesystem::path& dir, const CfdiFields& f,
                                            const std::string& semaforo = "verde");

void store_relacion(const std::string& uuid_factura, const std::optional<std::string>& uuid_pago,
                    const std::string& monto, const std::optional<std::string>& fecha_pago,
                    const std::string& num_parcialidad = "1");
void store_coeficiente(const std::string& rfc_id, int anio, int mes, const std::string& valor);
void store_clasificacion(const std::string& rfc_receptor, const std::string& rfc_emisor,
                         const std::string& tipo);

// A 16 % IVA transfer of `iva` on `base`.
CfdiTax iva16(const std::string& base, const std::string& iva);

// Fills the configured database with the sample month, its files under dir.
void sembrar_mes_de_muestra(const std::filesystem::path& dir);

}  // namespace orvanta::test
