#pragma once

// SAT mass download of one RFC's CFDIs for a range of dates, as one blocking run on the caller's
// thread: the stored e.firma is rebuilt, a token obtained, a download requested, its state polled
// until SAT has finished, every package fetched and unpacked, and the XML files imported as one batch
// owned by the RFC. The view runs it on a worker thread and the scheduler on its own; each run makes
// its own SOAP clients, so runs may overlap. Neither the token nor the private key is ever logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/base/cancel.h"
#include "app/core/base/json.h"
#include "app/core/data/models.h"
#include "app/core/sat/fiel.h"
#include "app/core/sat/verificar_descarga.h"
#include "app/core/sat/webservice.h"

namespace orvanta::download_service {

// SAT's EstadoSolicitud of a finished request whose packages are ready.
inline constexpr std::string_view ESTADO_COMPLETADO = verificar_descarga::ESTADO_TERMINADA;

// Polling of one run: this many verifications, this far apart.
inline constexpr int MAX_INTENTOS = 30;
inline constexpr std::chrono::seconds INTERVALO_SEGUNDOS{10};

// A date-time without zone, sent to SAT as wall-clock time (callers give midnight of each day).
using FechaHora = std::chrono::local_seconds;

struct DownloadResult {
  std::string rfc;
  std::string tipo;  // "emitidos" or "recibidos"; "descarga" from verificar_y_descargar alone
  std::optional<std::string> id_solicitud;
  std::optional<std::string> estado_final;
  std::int64_t numero_cfdis = 0;
  std::int64_t paquetes_descargados = 0;
  std::int64_t xml_importados = 0;
  std::int64_t duplicados = 0;
  std::int64_t errores = 0;
  std::optional<std::string> mensaje;
  std::vector<std::string> paquetes_ids;
  // The user stopped the run (Conexion::cancelar): what was imported stays, the request stays
  // resumable, and mensaje says what was kept.
  bool cancelada = false;
  // Whether everything SAT announced came in: the request finished, every package was fetched and
  // saved, every file imported (or already stored), and the packages held at least NumeroCFDIs XML.
  // When false, mensaje says what is missing.
  bool completa = false;
  // "CFDI" for a run of XML, "Metadata" for a run of SAT's metadata list.
  std::string contenido = "CFDI";
  // A metadata run: distinct records stored, documents SAT now lists as cancelled that were vigente,
  // held documents whose semáforo changed, and the rows or texts the reader reported.
  std::int64_t metadatos_registros = 0;
  std::int64_t metadatos_cancelaciones = 0;
  std::int64_t semaforos_actualizados = 0;
  std::vector<std::string> avisos;
};

json::Json to_json(const DownloadResult& r);

// Where a run stands, for a progress bar: the request's steps while SAT works on it (no count yet),
// then the packages once SAT has announced them.
struct Avance {
  enum class Paso { solicitada, verificando, paquetes };
  Paso paso = Paso::solicitada;
  int verificacion = 0;  // verificando: this verification of max_verificaciones
  int max_verificaciones = 0;
  std::int64_t paquetes_hechos = 0;  // paquetes: gone through (fetched now or before, or failed)
  std::int64_t paquetes_total = 0;
};

// The message of a run stopped by the user.
// "Descarga cancelada: {importados} de {total} paquetes importados; la solicitud puede reanudarse."
std::string texto_cancelada(std::int64_t importados, std::int64_t total);
// Stopped while SAT was still preparing the request:
// "Descarga cancelada antes de que el SAT terminara la solicitud; la solicitud puede reanudarse."
std::string texto_cancelada_en_espera();

// How a run reaches SAT. The defaults are SAT's published hosts with the system's authorities; the
// command line's trial options and the tests point it at a local stand-in.
struct Conexion {
  // Replaces the scheme and host (and port) of every SAT service, request and package host alike;
  // the paths stay.
  std::optional<std::string> sat_base;
  // A PEM file of authorities trusted instead of the system's.
  std::optional<std::filesystem::path> ca_file;
  std::chrono::seconds timeout{30};
  // How long an answer may arrive slower than webservice::VELOCIDAD_MINIMA before it is given up;
  // tests shorten it.
  std::chrono::milliseconds ventana_velocidad = webservice::VENTANA_VELOCIDAD;
  // The pause between two verifications; tests replace it so that no real time passes.
  std::function<void(std::chrono::seconds)> pausa;
  // One line per step for whoever shows progress (token obtained, request id, each verification,
  // each package). Never carries the token.
  std::function<void(std::string_view)> progreso;
  // Each step of the run as it happens (see Avance), on the run's thread.
  std::function<void(const Avance&)> avance;
  // Looked at before each verification, during the pause between two of them (which it cuts short)
  // and before each package; a run asked to stop keeps what it imported, leaves its request
  // resumable and returns with cancelada. Never, when absent.
  std::optional<cancel::Token> cancelar;
};

// Downloaded packages are kept in <base>/<RFC>/<IdSolicitud>/, one folder per request, with base the
// directorio_destino given or else this folder beside the database. Folders made here are private to
// the user (0700).
inline constexpr const char* CARPETA_DESCARGAS = "descargas";
std::filesystem::path carpeta_descargas();

// The whole run. rfc_owner_id is the owner of the imported documents (both callers pass rfc_id).
// Errors: ValueError "No hay FIEL registrada para este RFC." before any network exchange;
// ValueError "tipo debe ser 'emitidos' o 'recibidos'" (after authentication); RuntimeError
// "El SAT no devolvió IdSolicitud. CodEstatus={cod_estatus} Mensaje={mensaje}"; the SOAP clients'
// errors of any exchange except a package fetch. SAT's refusal states and the polling time-out
// return normally, with the reason in mensaje.
DownloadResult descargar_cfdi(const std::string& rfc_id, const std::string& tipo, FechaHora fecha_inicial,
                              FechaHora fecha_final,
                              const std::optional<std::string>& directorio_destino = std::nullopt,
                              const std::optional<std::string>& rfc_owner_id = std::nullopt,
                              const Conexion& conexion = {});

// What a request asks SAT for: the XML of each CFDI, or SAT's metadata list of them (every CFDI of
// the range, vigente and cancelled, without the XML).
enum class Contenido { cfdi, metadata };
// SAT's TipoSolicitud and the stored text: "CFDI", "Metadata".
std::string_view texto(Contenido contenido);

// The metadata of one RFC for a range: requested with TipoSolicitud "Metadata" and EstadoComprobante
// "Todos" (issued and received alike), polled like descargar_cfdi, and each package stored as
// metadata rows (metadatos::guardar_paquete), which applies the semáforo in bulk. A metadata request
// and an XML request of the same range are different stored requests; reuse and resume work within
// each kind. Errors as descargar_cfdi's.
DownloadResult descargar_metadatos(const std::string& rfc_id, const std::string& tipo,
                                   FechaHora fecha_inicial, FechaHora fecha_final,
                                   const std::optional<std::string>& directorio_destino = std::nullopt,
                                   const Conexion& conexion = {});

// Rebuilds the e.firma and requests the download: the token and SAT's request identifier.
std::pair<std::string, std::string> solicitar_descarga(const std::string& rfc_id, const std::string& tipo,
                                                       FechaHora fecha_inicial, FechaHora fecha_final,
                                                       const Conexion& conexion = {});

struct OpcionesVerificacion {
  int max_intentos = MAX_INTENTOS;
  std::chrono::seconds intervalo_segundos = INTERVALO_SEGUNDOS;
  std::optional<std::string> directorio_destino;
  std::optional<std::string> rfc_owner_id;
  // When the token was obtained; absent means at the start of the call. A token older than
  // TOKEN_RENOVAR is replaced by a new one (same e.firma) before the next request.
  std::optional<std::chrono::system_clock::time_point> token_obtenido;
  // Whether the pause also follows the last verification (a run's polling does; a resume, which
  // verifies once and comes back later, does not).
  bool pausa_tras_ultima = true;
};

// SAT's tokens live five minutes; a run renews its token once it is this old.
inline constexpr std::chrono::seconds TOKEN_RENOVAR{270};

// Polls the request until SAT finished it, then fetches, unpacks and imports its packages.
DownloadResult verificar_y_descargar(const std::string& rfc_id, const std::string& id_solicitud,
                                     const std::string& token, const OpcionesVerificacion& opciones = {},
                                     const Conexion& conexion = {});

// The stored e.firma of the RFC and the certificate RFC stored with it (empty when none was).
std::pair<fiel::FIEL, std::string> cargar_fiel_desde_bd(const std::string& rfc_id);

// --- Requests kept between runs (table sat_solicitudes) ---
//
// descargar_cfdi records its request as soon as SAT gives the identifier and keeps the row up to date
// after each verification and each package, so a request that SAT finishes after the run gave up is
// fetched later instead of asked for again (SAT limits how often a period may be requested). A package
// is recorded as fetched only once its files are saved and imported: a run cut off before that fetches
// it again, and its documents then count as duplicates.

// The states of a stored request. The first two can be resumed.
enum class EstadoSolicitud { pendiente, lista, descargada, rechazada, vencida, error };
// The text the row stores and the JSON shows: "pendiente", "lista", "descargada", "rechazada",
// "vencida", "error".
std::string_view texto(EstadoSolicitud estado);
// The state a stored text names; nullopt for any other text.
std::optional<EstadoSolicitud> leer_estado(std::string_view texto);

// SAT keeps a finished request's packages this long after listing them.
inline constexpr std::chrono::hours VIGENCIA_PAQUETES{72};
// A request SAT has not finished after this long is given up.
inline constexpr std::chrono::hours VIGENCIA_SOLICITUD{7 * 24};
// How long a run holds a request without writing to it; a run that died lets it go after this.
inline constexpr std::chrono::minutes RESERVA{10};

bool reanudable(const models::SatSolicitud& s);
json::Json to_json(const models::SatSolicitud& s);

// Stored requests, the newest first; only those in `estado` when given.
std::vector<models::SatSolicitud> listar_solicitudes(
    const std::optional<EstadoSolicitud>& estado = std::nullopt);

// Resumes every pendiente or lista request that no other run holds, oldest first: a token for its RFC,
// one verification, the packages not fetched yet, imported into the request's batch (or a new one
// named as a run names it). A request whose packages SAT listed more than 72 hours ago, or that SAT has
// not finished 7 days after it was made, becomes vencida without asking SAT. A request that fails is
// recorded with its error and reported in its result (mensaje "Error: ..."); the others go on.
std::vector<DownloadResult> reanudar_solicitudes(const Conexion& conexion = {});

// The same for one request. ValueError "No existe la solicitud {id}.", "La solicitud {id} está
// {estado} y no se puede reanudar.", "La solicitud {id} ya se está descargando en otro proceso.";
// the run's own errors.
DownloadResult reanudar_solicitud(const std::string& id_solicitud, const Conexion& conexion = {});

}  // namespace orvanta::download_service
