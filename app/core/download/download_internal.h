#pragma once

// What the pieces of a download run share: the session with SAT (sesion.cpp), the stored request and
// its hold (solicitudes.cpp), the polling (verificacion.cpp) and the packages (paquetes.cpp). Only the
// files of this folder include it; everything else goes through download_service.h.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/base/log.h"
#include "app/core/base/timeutil.h"
#include "app/core/data/models.h"
#include "app/core/download/download_service.h"
#include "app/core/sat/descargar_paquete.h"
#include "app/core/sat/fiel.h"
#include "app/core/sat/webservice.h"

namespace orvanta::download_service::internal {

const log::Logger& logger();

// The words by which a request's message tells that its packages held fewer documents than SAT said.
inline constexpr const char* MARCA_CORTA = " y los paquetes traen ";

// An absent value of SAT's answer as a message writes it.
std::string o_sin_dato(const std::optional<std::string>& v);

webservice::ClientOptions opciones_cliente(const Conexion& c);
void avisar(const Conexion& c, const std::string& linea);
void avanzar(const Conexion& c, const Avance& a);
// Whether the user asked the run to stop.
bool cancelada(const Conexion& c);
// The pause between two verifications; a stop asked for meanwhile ends it at once.
void pausar(const Conexion& c, std::chrono::seconds s);

// A stored instant: UTC with its offset, so that texts compare as the instants do.
std::string instante(timeutil::TimePoint t);
std::string lista_json(const std::vector<std::string>& v);

// --- sesion.cpp ---

// The token of one run and when it was obtained. Before every request it is renewed once it is
// older than TOKEN_RENOVAR, so that a run polling for minutes never sends an expired one.
class Sesion {
 public:
  Sesion(const fiel::FIEL& fiel, std::string rfc, const Conexion& conexion)
      : fiel_(fiel), rfc_(std::move(rfc)), conexion_(conexion) {}

  void obtener();
  void adoptar(std::string token, timeutil::TimePoint obtenido);
  const std::string& vigente();

  const std::string& token() const { return token_; }
  const std::string& rfc() const { return rfc_; }
  const fiel::FIEL& fiel() const { return fiel_; }

 private:
  const fiel::FIEL& fiel_;
  std::string rfc_;
  const Conexion& conexion_;
  std::string token_;
  timeutil::TimePoint obtenido_{};
};

// Asks SAT for the download with a fresh token: the token and SAT's request identifier. cod_estatus,
// when given, receives SAT's CodEstatus of an answer without identifier.
// A metadata request asks for every CFDI of the range, vigente and cancelled, issued or received.
std::pair<std::string, std::string> solicitar(Sesion& sesion, const std::string& tipo,
                                              FechaHora fecha_inicial, FechaHora fecha_final,
                                              const Conexion& conexion,
                                              std::optional<std::string>* cod_estatus = nullptr,
                                              Contenido contenido = Contenido::cfdi);

// --- solicitudes.cpp ---

// The stored row of the request a run works on. While the run holds it, every write also renews the
// hold (reservada_hasta), so that a run polling for minutes keeps it and one that died lets it go.
// Writing the row never ends a run: a failed write is logged, and at worst a package is fetched again.
class Registro {
 public:
  explicit Registro(models::SatSolicitud fila) : fila_(std::move(fila)) {}
  ~Registro() { soltar(); }
  Registro(const Registro&) = delete;
  Registro& operator=(const Registro&) = delete;

  models::SatSolicitud& fila() { return fila_; }
  void poner_estado(EstadoSolicitud estado);

  void escribir();
  // Lets other runs take the request.
  void soltar() noexcept;
  void cerrar(EstadoSolicitud estado, const std::string& mensaje);

 private:
  models::SatSolicitud fila_;
  bool retenida_ = true;
};

// Records a request SAT has just accepted, held by the run that asked for it; nullptr when the row
// could not be written (the run goes on without it).
std::unique_ptr<Registro> registrar_nueva(const std::string& rfc_id, const std::string& rfc,
                                          const std::string& tipo, FechaHora fecha_inicial,
                                          FechaHora fecha_final, const std::string& id_solicitud,
                                          const std::optional<std::string>& directorio,
                                          Contenido contenido = Contenido::cfdi);

enum class Toma { tomada, no_existe, cerrada, ocupada };

// Takes a stored request for this run, in one short write: only a pendiente or lista request that no
// live run holds. Two runs asking at once get it once.
std::pair<Toma, std::unique_ptr<Registro>> tomar(const std::string& id_solicitud);

// When a held request is past its time: SAT deleted its packages, or never finished it. Marks it
// vencida and returns the reason.
std::optional<std::string> vencimiento(Registro& reg);

// The newest stored request of the same RFC, tipo, range and kind; only one that can still be resumed
// when solo_reanudables.
std::optional<models::SatSolicitud> buscar_solicitud(const std::string& rfc_id, const std::string& tipo,
                                                     FechaHora fecha_inicial, FechaHora fecha_final,
                                                     bool solo_reanudables,
                                                     Contenido contenido = Contenido::cfdi);

// The kind a stored request records; a row without one is an XML request.
Contenido contenido_de(const models::SatSolicitud& s);

// --- verificacion.cpp ---

// Polls the request (opciones.max_intentos times at most) and, once SAT has finished it, fetches,
// saves and imports its packages. reg, when given, is the stored request kept up to date.
DownloadResult verificar(Sesion& sesion, const std::string& rfc_id, const std::string& id_solicitud,
                         const OpcionesVerificacion& opciones, const Conexion& conexion, Registro* reg,
                         Contenido contenido = Contenido::cfdi);

// SAT's CodEstatus for a request that found nothing in the range.
inline constexpr std::string_view COD_SIN_INFORMACION = "5004";

// The result of a metadata request SAT found nothing for: finished, with no records, the row closed
// as fetched.
void cerrar_sin_informacion(DownloadResult& result, Registro* reg);

// --- paquetes.cpp ---

// The packages of a finished request as this run goes through them.
struct Descarga {
  Contenido contenido = Contenido::cfdi;
  std::filesystem::path destino;
  std::vector<std::string> descargados;  // fetched, saved and imported, by this run or an earlier one
  std::optional<std::string> lote;       // the request's batch
  std::int64_t archivos_con_error = 0;
  bool cancelada = false;  // the user stopped the run before every package was gone through
};

// A name usable as one folder or file: anything that could leave the folder is replaced.
std::string componente(const std::string& texto);

// The request's own folder, <base>/<RFC>/<request>, absolute, with base the chosen folder or the
// program's beside the database (never the system's temporary folder, which is emptied at reboot while
// the imported documents keep pointing here).
std::filesystem::path carpeta_solicitud(const std::optional<std::string>& base, const std::string& rfc,
                                        const std::string& id_solicitud);

// The request's folder (made, private to the user) and what an earlier run already fetched.
Descarga preparar_descarga(const std::string& rfc, const std::string& id_solicitud,
                           const OpcionesVerificacion& opciones, Registro* reg);

// Fetches, saves and imports every package not fetched yet. A package that fails counts as an error
// and the others go on. A stop asked for ends the loop before the next package (d.cancelada).
void descargar_paquetes(Sesion& sesion, const std::vector<std::string>& paquetes,
                        const OpcionesVerificacion& opciones, const Conexion& conexion, Descarga& d,
                        DownloadResult& result, Registro* reg);

// Whether everything SAT announced came in, written into result (completa, mensaje) and the row.
// corta_antes: an earlier run already found the packages short.
void cerrar_descarga(const std::vector<std::string>& paquetes, const Descarga& d, bool corta_antes,
                     DownloadResult& result, Registro* reg);

// --- metadatos_paquetes.cpp ---

// One metadata package: fetched, kept as <folder>/<package>.zip, stored as metadata rows and recorded
// as fetched once stored. A package SAT sends empty is left for a later run.
void traer_metadatos(descargar_paquete::DescargaMasiva& cliente, Sesion& sesion,
                     const std::string& id_paquete, const Conexion& conexion, Descarga& d,
                     DownloadResult& result, Registro* reg);

// The balance of a metadata request: every package fetched and stored, every text read, and at least
// NumeroCFDIs distinct records stored.
void cerrar_metadatos(const std::vector<std::string>& paquetes, const Descarga& d, DownloadResult& result,
                      Registro* reg);

}  // namespace orvanta::download_service::internal
