#pragma once

// The taxpayers the firm serves, one row of `rfcs` per RFC. Every operation opens and closes its own
// database session; rows come back as detached copies. Bad input is a ValueError whose message is
// shown to the user as it stands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/data/models.h"

namespace orvanta::rfc_service {

// Input for creating and editing an RFC.
struct RfcInput {
  std::string rfc;
  std::optional<std::string> razon_social;
  std::string tipo = "ambos";
  std::optional<std::vector<std::string>> regimenes;
};

// False for nullopt or empty text; otherwise whether the normal form (trimmed, upper case) has the
// form of an RFC: 3 or 4 of A-Z, Ñ, &; 6 digits; 3 of A-Z, 0-9.
bool validar_rfc(const std::optional<std::string>& rfc);

// Ordered by `rfc` in binary order (& and digits before letters, Ñ after Z).
std::vector<models::Rfc> listar_rfcs(bool solo_activos = false);
std::optional<models::Rfc> obtener_rfc(const std::string& rfc_id);
// The row whose rfc equals the normal form of the text.
std::optional<models::Rfc> buscar_por_rfc(const std::string& rfc_texto);

// "Formato de RFC inválido: {as typed}", "El RFC {normal form} ya está registrado.",
// "Tipo debe ser: emisor, receptor o ambos." — checked in that order.
models::Rfc crear_rfc(const RfcInput& data);

// Changes razon_social (when given; blank clears it), tipo (only to one of the three values; anything
// else is ignored) and regimenes (when given). The RFC text never changes. "RFC no encontrado."
// Note: RfcInput::tipo defaults to "ambos"; a caller that means to keep the tipo passes it (or "").
models::Rfc actualizar_rfc(const std::string& rfc_id, const RfcInput& data);

void toggle_activo(const std::string& rfc_id, bool activo);

// Removes the RFC; the database's cascading references take its e.firma, coefficients and bank
// accounts with it and leave its documents without an owner. "RFC no encontrado."
void eliminar_rfc(const std::string& rfc_id);

std::int64_t count_rfcs();

// Surrounding white space (as Unicode defines it) removed, every letter upper-cased (ñ -> Ñ): the form
// an RFC is stored and compared in.
std::string normalizar(std::string_view rfc);
// Whether a text already in normal form has the form of an RFC.
bool tiene_forma_de_rfc(std::string_view normal);

}  // namespace orvanta::rfc_service
