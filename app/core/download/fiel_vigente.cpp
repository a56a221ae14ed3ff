// Whether an RFC's stored e.firma lets downloads be scheduled for it: a configuration whose every run
// could only fail for want of a valid certificate is refused when it is made.
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/download/download_scheduler.h"

namespace orvanta::download_scheduler {

std::optional<std::string> motivo_sin_fiel_vigente(const std::string& rfc,
                                                   const std::optional<models::Fiel>& fiel,
                                                   timeutil::TimePoint ahora) {
  if (!fiel)
    return "El RFC " + rfc + " no tiene e.firma; súbela en la vista RFC antes de programar descargas.";
  // Stored as UTC "YYYY-MM-DDTHH:MM:SS+00:00", so the texts compare as the instants do.
  const std::string momento = timeutil::format_utc(ahora, timeutil::UtcForm::offset);
  const std::string hasta = fiel->valid_to.value_or("");
  const std::string desde = fiel->valid_from.value_or("");
  if (!hasta.empty() && hasta < momento) {
    return "La e.firma del RFC " + rfc + " venció el " + hasta.substr(0, 10) +
           "; sube una vigente en la vista RFC antes de programar descargas.";
  }
  if (!desde.empty() && desde > momento) {
    return "La e.firma del RFC " + rfc + " es válida a partir del " + desde.substr(0, 10) +
           "; programa la descarga desde esa fecha.";
  }
  return std::nullopt;
}

std::optional<std::string> motivo_no_programable(const std::string& rfc_id) {
  auto rfc = rfc_service::obtener_rfc(rfc_id);
  if (!rfc) return std::nullopt;
  return motivo_sin_fiel_vigente(rfc->rfc, fiel_service::obtener_fiel(rfc_id), timeutil::now());
}

}  // namespace orvanta::download_scheduler
