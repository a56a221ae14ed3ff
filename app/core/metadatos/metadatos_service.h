#pragma once

// What SAT knows of the firm's clients, kept beside what the firm holds: the stored metadata (one row
// per UUID, table sat_metadatos), the completeness of a month (SAT's list against the documents
// held), and the semáforo in bulk (each held document a stored row covers gets its status from it and
// from the 69-B list, without one status-service call per document).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base/cancel.h"
#include "app/core/base/json.h"
#include "app/core/sat/paquete_metadatos.h"

namespace orvanta::metadatos {

// Where a document's semáforo came from (cfdi_documents.semaforo_origen).
inline constexpr const char* ORIGEN_SERVICIO = "servicio";
inline constexpr const char* ORIGEN_METADATOS = "metadatos";
inline constexpr const char* ORIGEN_LISTA_69B = "lista_69b";

// --- Storing ---

struct ResultadoGuardado {
  std::int64_t registros = 0;      // distinct UUIDs stored (a UUID listed twice counts once)
  std::int64_t nuevos = 0;         // not stored before
  std::int64_t cancelaciones = 0;  // stored as vigente before, cancelled now
  std::int64_t semaforos = 0;      // held documents whose semáforo changed
  std::vector<paquete_metadatos::Aviso> avisos;
  std::vector<std::string> errores;  // texts that could not be read (see paquete_metadatos::Resumen)
};
json::Json to_json(const ResultadoGuardado& r);

// Reads one metadata package and stores its records (request id_solicitud), in batches so that a
// million records stay in bounded memory; then applies the semáforo in bulk to the documents they
// cover. A record that shows a stored document cancelled updates its status and cancellation date and
// logs the change (table sat_metadatos_cambios); nothing is ever deleted. Throws ValueError when the
// file is not a readable ZIP.
ResultadoGuardado guardar_paquete(const std::filesystem::path& zip, const std::string& id_solicitud);

// Stores records handed over one by one (what guardar_paquete does with the reader's records).
class Guardado {
 public:
  explicit Guardado(std::string id_solicitud);
  ~Guardado();
  Guardado(const Guardado&) = delete;
  Guardado& operator=(const Guardado&) = delete;
  void agregar(const paquete_metadatos::Registro& r);
  // Writes what is pending and applies the semáforo; the result of everything added.
  ResultadoGuardado terminar();

 private:
  struct Estado;
  Estado* estado_;
};

// --- The semáforo in bulk ---

// Every held document a stored row covers: status 0 gives rojo; status 1 gives amarillo when the
// issuer is on the 69-B list as Presunto or Definitivo, else verde. Fills the columns the status
// service fills ("Vigente"/"Cancelado", EFOS "100"/"200", the time) and semaforo_origen. A document
// no row covers keeps what it has. Returns the number of documents changed.
std::int64_t aplicar_semaforo();

// --- Completeness ---

// One document as the comparison lists it: SAT's fields where SAT lists it, the held ones where the
// firm holds it.
struct DocumentoCotejo {
  std::string uuid;
  std::string rfc_emisor;
  std::string nombre_emisor;
  std::string rfc_receptor;
  std::string nombre_receptor;
  std::string fecha_emision;
  std::optional<std::string> monto_sat;  // SAT's Monto
  std::optional<std::string> total;      // the held document's total
  std::optional<std::string> efecto;
  std::optional<std::string> estatus;
  std::optional<std::string> fecha_cancelacion;
};

struct Completitud {
  std::string rfc_id;
  std::string rfc;
  std::string tipo;  // "emitidos" or "recibidos"
  int anio = 0;
  int mes = 0;
  // Whether stored metadata covers the month (a finished metadata request of that RFC and kind whose
  // range holds it); without it, SAT's count is what rows happen to be stored and no_listados is empty.
  bool cubierto = false;
  std::int64_t sat = 0;                      // documents SAT lists for that RFC, kind and month
  std::int64_t tenidos = 0;                  // documents held
  std::vector<DocumentoCotejo> faltantes;    // SAT lists them, the firm has no XML
  std::vector<DocumentoCotejo> cancelados;   // SAT's status 0, with the date
  std::vector<DocumentoCotejo> no_listados;  // held but unknown to SAT for that RFC and period
  std::vector<DocumentoCotejo> diferencias;  // held, with a total other than SAT's Monto
  std::int64_t en_69b = 0;                   // documents of the month whose issuer is Presunto or Definitivo
  // How many each list holds; filled also where the lists are left empty (resumen_mes).
  std::int64_t num_faltantes = 0;
  std::int64_t num_cancelados = 0;
  std::int64_t num_no_listados = 0;
  std::int64_t num_diferencias = 0;
};
json::Json to_json(const Completitud& c);

// tipo "emitidos" or "recibidos"; ValueError for an unknown RFC, tipo or month.
Completitud completitud(const std::string& rfc_id, const std::string& tipo, int anio, int mes);

// The counts of every active RFC and both kinds for a month, for the window's table (the lists empty,
// their lengths in the num_ counters). Stops between RFCs once `cancel` is asked.
std::vector<Completitud> resumen_mes(int anio, int mes, const std::optional<cancel::Token>& cancel = {});

// The missing, cancelled, unlisted and mismatched documents as a workbook (files::write_atomic).
void exportar_xlsx(const Completitud& c, const std::filesystem::path& destino);

// Held documents whose issuer is on the 69-B list as Presunto or Definitivo (the dashboard's counter).
std::int64_t documentos_en_69b();

}  // namespace orvanta::metadatos
