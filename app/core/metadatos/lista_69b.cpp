/*
 * Keeps SAT's 69-B list in table lista_69b and loads it from a local file or an https address.
 * Both paths end in desde_bytes, which parses with lista_69b_archivo::leer and stores through
 * reemplazar. A failed read, a failed download, a non-200 status, a parse error or an empty list
 * goes to rechazada instead, which logs the reason and returns aceptada false without writing.
 * reemplazar stores every row plus the single lista_69b_origen row in one write transaction, then
 * reapplies the semáforo. consultar and estado only read, through an ordinary session.
 */
#include "app/core/metadatos/lista_69b.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "app/core/base/config.h"
#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/http.h"
#include "app/core/base/text.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/metadatos/metadatos_internal.h"
#include "app/core/metadatos/metadatos_service.h"
#include "app/core/sat/lista_69b_archivo.h"

namespace orvanta::lista_69b {
namespace {

// SAT's list is a few MB; anything far larger is not the list.
constexpr std::uint64_t TAMANO_MAXIMO = std::uint64_t{50} << 20;

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // One-shot digest. Each digest byte becomes two lowercase hex digits, so SHA-256's 32 bytes give
  // 64 characters.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw RuntimeError("No se pudo calcular el SHA-256 de la lista 69-B");
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}

Resultado rechazada(const std::string& origen, const std::string& motivo) {
  Resultado r;
  r.origen = origen;
  // The fixed prefix tells the user the stored list is untouched, whatever the reason.
  r.mensaje = "Lista 69-B rechazada; se conserva la lista anterior. " + motivo;
  metadatos::interno::logger()->warn("Lista 69-B de {} rechazada: {}", origen, motivo);
  return r;
}

// Both counts are read back from the table after the inserts, so duplicates in the file are not
// counted twice.
struct Guardada {
  std::int64_t contribuyentes = 0, en_riesgo = 0;
};

// The whole list replaces the previous one in one transaction: a failure halfway keeps the old list.
Guardada guardar(const lista_69b_archivo::Lista& lista, const std::string& origen, const std::string& sha) {
  return db::with_write_retry([&](db::Session& s) {
    auto& db = s.db();
    // Every run of the callback starts from an empty table, so a repeated attempt never mixes in
    // rows from an earlier one.
    db.exec("DELETE FROM lista_69b");
    SQLite::Statement ins(
        db,
        "INSERT INTO lista_69b (rfc, nombre, situacion, datos_json) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (rfc) DO UPDATE SET nombre = excluded.nombre, situacion = excluded.situacion, "
        "datos_json = excluded.datos_json");
    Guardada g;
    for (const auto& c : lista.contribuyentes) {
      json::Json campos = json::Json::object();
      for (const auto& [k, v] : c.campos) campos[k] = v;
      ins.reset();
      // RFCs are trimmed and upper-cased the same way consultar normalizes its argument, so " abc"
      // and "ABC" are one row.
      ins.bind(1, text::upper(text::trim(c.rfc)));
      ins.bind(2, c.nombre);
      ins.bind(3, c.situacion);
      ins.bind(4, json::dump(campos));
      ins.exec();
    }
    // An RFC the file lists twice is stored once (its last row).
    g.contribuyentes = db.execAndGet("SELECT COUNT(*) FROM lista_69b").getInt64();
    // Only the exact stored texts Presunto and Definitivo are counted.
    g.en_riesgo =
        db.execAndGet("SELECT COUNT(*) FROM lista_69b WHERE situacion IN ('Presunto', 'Definitivo')")
            .getInt64();
    // The origin table holds a single row with id 1, overwritten on each accepted list.
    SQLite::Statement org(
        db,
        "INSERT INTO lista_69b_origen (id, origen, actualizada_al, registros, sha256, leida_at) "
        "VALUES (1, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET origen = excluded.origen, "
        "actualizada_al = excluded.actualizada_al, registros = excluded.registros, "
        "sha256 = excluded.sha256, leida_at = excluded.leida_at");
    org.bind(1, origen);
    // An empty date is stored as NULL, which estado reports as an absent actualizada_al.
    if (lista.actualizada_al.empty())
      org.bind(2);
    else
      org.bind(2, lista.actualizada_al);
    org.bind(3, static_cast<int64_t>(g.contribuyentes));
    org.bind(4, sha);
    org.bind(5, models::now_utc());
    org.exec();
    return g;
  });
}

Resultado desde_bytes(const std::string& bytes, const std::string& origen) {
  lista_69b_archivo::Lista lista;
  try {
    lista = lista_69b_archivo::leer(bytes);
  } catch (const ValueError& e) {
    return rechazada(origen, e.what());
  }
  return reemplazar(lista, origen, bytes);
}

}  // namespace

Resultado reemplazar(const lista_69b_archivo::Lista& lista, const std::string& origen,
                     std::string_view bytes) {
  // This check runs before any write, so a file that parses to no rows cannot empty the stored
  // list.
  if (lista.contribuyentes.empty()) return rechazada(origen, "La lista no tiene contribuyentes.");
  Resultado r;
  r.origen = origen;
  const Guardada g = guardar(lista, origen, sha256_hex(bytes));
  r.contribuyentes = g.contribuyentes;
  r.en_riesgo = g.en_riesgo;
  r.actualizada_al = lista.actualizada_al;
  r.aceptada = true;
  // The semáforo is applied after the transaction returns, against the list just stored.
  r.documentos_cambiados = metadatos::aplicar_semaforo();
  r.mensaje = "Lista 69-B actualizada: " + std::to_string(r.contribuyentes) + " contribuyentes, " +
              std::to_string(r.en_riesgo) + " como presuntos o definitivos; " +
              std::to_string(r.documentos_cambiados) + " documentos cambiaron de semáforo.";
  metadatos::interno::logger()->info(
      "Lista 69-B de {} guardada: {} contribuyentes, {} en riesgo, {} documentos cambiados", origen,
      r.contribuyentes, r.en_riesgo, r.documentos_cambiados);
  return r;
}

std::string url_configurada() {
  const std::string& url = config::get_settings().lista_69b_url;
  // An empty setting falls back to the predetermined address.
  return url.empty() ? lista_69b_archivo::URL_PREDETERMINADA : url;
}

json::Json to_json(const Resultado& r) {
  return {{"aceptada", r.aceptada},
          {"mensaje", r.mensaje},
          {"origen", r.origen},
          {"contribuyentes", r.contribuyentes},
          {"en_riesgo", r.en_riesgo},
          {"documentos_cambiados", r.documentos_cambiados},
          {"actualizada_al", r.actualizada_al}};
}

Resultado actualizar_desde_archivo(const std::filesystem::path& archivo) {
  const std::string origen = archivo.string();
  std::string bytes;
  try {
    // The read is capped at TAMANO_MAXIMO, 50 << 20 = 52,428,800 bytes.
    bytes = files::read_file(archivo, TAMANO_MAXIMO, "la lista 69-B");
  } catch (const Error& e) {
    return rechazada(origen, e.what());
  }
  return desde_bytes(bytes, origen);
}

Resultado actualizar_desde_url(const std::string& url, const std::optional<std::filesystem::path>& ca_file) {
  // A non-https address is refused before any request is made.
  if (!http::is_https(url)) return rechazada(url, "La dirección de la lista 69-B debe empezar con https://");
  http::Request req;
  req.url = url;
  req.ca_file = ca_file;
  // The download may take five minutes in total and stall for at most 60 seconds, and its body is
  // capped at the same size as a file.
  req.timeout = std::chrono::minutes(5);
  req.stall_timeout = std::chrono::seconds(60);
  req.max_body_bytes = TAMANO_MAXIMO;
  http::Response resp;
  try {
    resp = http::get(req);
  } catch (const Error& e) {
    return rechazada(url, std::string("No se pudo descargar: ") + e.what());
  }
  // Any status other than 200, including other 2xx codes, is refused.
  if (resp.status != 200)
    return rechazada(url, "El servidor respondió " + std::to_string(resp.status) + " al descargarla.");
  return desde_bytes(resp.body, url);
}

std::optional<Situacion> consultar(const std::string& rfc) {
  auto s = db::get_session();
  SQLite::Statement st(s.db(), "SELECT rfc, nombre, situacion FROM lista_69b WHERE rfc = ?");
  st.bind(1, text::upper(text::trim(rfc)));
  if (!st.executeStep()) return std::nullopt;
  Situacion out;
  out.rfc = st.getColumn(0).getString();
  out.nombre = st.getColumn(1).getString();
  out.situacion = st.getColumn(2).getString();
  // riesgo is recomputed from the stored situación by lista_69b_archivo::es_riesgo.
  out.riesgo = lista_69b_archivo::es_riesgo(out.situacion);
  return out;
}

Estado estado() {
  auto s = db::get_session();
  Estado e;
  SQLite::Statement st(s.db(), "SELECT origen, actualizada_al, leida_at FROM lista_69b_origen WHERE id = 1");
  // With no origin row, origen and leida_at stay nullopt, but the row count is still read.
  if (st.executeStep()) {
    e.origen = st.getColumn(0).getString();
    if (!st.getColumn(1).isNull()) e.actualizada_al = st.getColumn(1).getString();
    e.leida_at = st.getColumn(2).getString();
  }
  e.contribuyentes = s.db().execAndGet("SELECT COUNT(*) FROM lista_69b").getInt64();
  return e;
}

}  // namespace orvanta::lista_69b
