#include "app/core/services/download_service.h"

#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "app/core/codec.h"
#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/log.h"
#include "app/core/models.h"
#include "app/core/sat/autenticacion.h"
#include "app/core/sat/descargar_paquete.h"
#include "app/core/sat/solicitar_descarga.h"
#include "app/core/sat/verificar_descarga.h"
#include "app/core/security.h"
#include "app/core/services/import_service.h"
#include "app/core/store.h"
#include "app/core/timeutil.h"
#include "app/core/utf8.h"

namespace orvanta::download_service {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.download_service");
  return l;
}

// How an absent value of SAT's answer is written into a message.
constexpr const char* SIN_DATO = "(sin dato)";

std::string o_sin_dato(const std::optional<std::string>& v) { return v ? *v : SIN_DATO; }

webservice::ClientOptions opciones_cliente(const Conexion& c) {
  webservice::ClientOptions o;
  o.sat_base = c.sat_base;
  o.ca_file = c.ca_file;
  o.timeout = c.timeout;
  return o;
}

void avisar(const Conexion& c, const std::string& linea) {
  if (c.progreso) c.progreso(linea);
}

void pausar(const Conexion& c, std::chrono::seconds s) {
  if (c.pausa)
    c.pausa(s);
  else
    std::this_thread::sleep_for(s);
}

// The token of one run and when it was obtained. Before every request it is renewed once it is
// older than TOKEN_RENOVAR, so that a run polling for minutes never sends an expired one.
class Sesion {
 public:
  Sesion(const fiel::FIEL& fiel, std::string rfc, const Conexion& conexion)
      : fiel_(fiel), rfc_(std::move(rfc)), conexion_(conexion) {}

  void obtener() {
    obtenido_ = timeutil::now();
    token_ = autenticacion::Autenticacion(fiel_, opciones_cliente(conexion_)).obtener_token();
    logger()->info("Token SAT obtenido para RFC {}", rfc_);
    avisar(conexion_, "Token SAT obtenido para RFC " + rfc_);
  }

  void adoptar(std::string token, timeutil::TimePoint obtenido) {
    token_ = std::move(token);
    obtenido_ = obtenido;
  }

  const std::string& vigente() {
    if (timeutil::now() - obtenido_ > TOKEN_RENOVAR) {
      obtenido_ = timeutil::now();
      token_ = autenticacion::Autenticacion(fiel_, opciones_cliente(conexion_)).obtener_token();
      logger()->info("Token SAT renovado para RFC {}", rfc_);
      avisar(conexion_, "Token SAT renovado para RFC " + rfc_);
    }
    return token_;
  }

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

std::pair<std::string, std::string> solicitar(Sesion& sesion, const std::string& tipo,
                                              FechaHora fecha_inicial, FechaHora fecha_final,
                                              const Conexion& conexion) {
  sesion.obtener();
  solicitar_descarga::SolicitaDescarga cliente(sesion.fiel(), opciones_cliente(conexion));
  solicitar_descarga::ResultadoSolicitud r;
  if (tipo == "emitidos") {
    r = cliente.solicitar_emitidos(sesion.vigente(), sesion.rfc(), fecha_inicial, fecha_final);
  } else if (tipo == "recibidos") {
    solicitar_descarga::Filtros filtros;
    filtros.rfc_receptor = sesion.rfc();
    r = cliente.solicitar_recibidos(sesion.vigente(), sesion.rfc(), fecha_inicial, fecha_final, filtros);
  } else {
    throw ValueError("tipo debe ser 'emitidos' o 'recibidos'");
  }
  if (!r.id_solicitud || r.id_solicitud->empty()) {
    throw RuntimeError("El SAT no devolvió IdSolicitud. CodEstatus=" + o_sin_dato(r.cod_estatus) +
                       " Mensaje=" + o_sin_dato(r.mensaje));
  }
  logger()->info("Solicitud de descarga creada: {} ({})", *r.id_solicitud, r.mensaje.value_or(""));
  avisar(conexion, "Solicitud de descarga creada: " + *r.id_solicitud + " (" + r.mensaje.value_or("") + ")");
  return {sesion.token(), *r.id_solicitud};
}

// NumeroCFDIs as a count: absent, empty or not a whole number counts 0.
std::int64_t como_entero(const std::optional<std::string>& v, const std::string& id_solicitud) {
  if (!v || v->empty()) return 0;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n < 0) {
    logger()->warn("NumeroCFDIs no numérico para la solicitud {}: {}", id_solicitud, *v);
    return 0;
  }
  return n;
}

std::filesystem::path destino_temporal() {
  std::string plantilla = (std::filesystem::temp_directory_path() / "cfdi_download_XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) {
    throw IOError("No se pudo crear la carpeta temporal de la descarga: " +
                  std::string(std::strerror(errno)));
  }
  return plantilla;
}

DownloadResult verificar(Sesion& sesion, const std::string& rfc_id, const std::string& id_solicitud,
                         const OpcionesVerificacion& opciones, const Conexion& conexion) {
  DownloadResult result;
  {
    auto session = db::get_session();
    auto row = store::get<models::Rfc>(session.db(), rfc_id);
    result.rfc = row ? row->rfc : sesion.rfc();
  }
  result.tipo = "descarga";
  result.id_solicitud = id_solicitud;

  std::vector<std::string> paquetes;
  bool terminada = false;
  std::optional<std::string> estado;
  {
    verificar_descarga::VerificaSolicitudDescarga cliente(sesion.fiel(), opciones_cliente(conexion));
    for (int intento = 1; intento <= opciones.max_intentos; ++intento) {
      auto v = cliente.verificar(sesion.vigente(), sesion.rfc(), id_solicitud);
      estado = v.estado_solicitud;
      const std::string linea = "Verificación " + std::to_string(intento) + "/" +
                                std::to_string(opciones.max_intentos) + ": estado=" + estado.value_or("") +
                                " cfdis=" + v.numero_cfdis.value_or("");
      logger()->info(linea);
      avisar(conexion, linea);
      if (estado == ESTADO_COMPLETADO) {
        paquetes = v.paquetes;
        result.numero_cfdis = como_entero(v.numero_cfdis, id_solicitud);
        result.estado_final = std::string(ESTADO_COMPLETADO);
        result.paquetes_ids = paquetes;
        terminada = true;
        break;
      }
      if (estado == "4" || estado == "5" || estado == "6") {
        result.estado_final = estado;
        result.mensaje =
            v.mensaje && !v.mensaje->empty() ? *v.mensaje : "Solicitud terminó en estado " + *estado;
        return result;
      }
      pausar(conexion, opciones.intervalo_segundos);
    }
  }
  if (!terminada) {
    result.estado_final = estado;
    result.mensaje = "Timeout tras " + std::to_string(opciones.max_intentos) + " verificaciones (estado " +
                     estado.value_or("desconocido") + ")";
    return result;
  }

  const std::filesystem::path destino =
      opciones.directorio_destino ? std::filesystem::path(*opciones.directorio_destino) : destino_temporal();
  std::vector<import_service::Archivo> archivos;
  {
    descargar_paquete::DescargaMasiva cliente(sesion.fiel(), opciones_cliente(conexion));
    for (const auto& id_paquete : paquetes) {
      logger()->info("Descargando paquete {} ...", id_paquete);
      avisar(conexion, "Descargando paquete " + id_paquete + " ...");
      try {
        auto paquete = cliente.descargar(sesion.vigente(), sesion.rfc(), id_paquete);
        if (!paquete.paquete_b64 || paquete.paquete_b64->empty()) {
          logger()->warn("Paquete {} sin contenido (CodEstatus={} Mensaje={})", id_paquete,
                         o_sin_dato(paquete.cod_estatus), o_sin_dato(paquete.mensaje));
          avisar(conexion, "Paquete " + id_paquete + " sin contenido");
          continue;
        }
        // The Base64 text is not needed once decoded.
        if (paquete.contenido) paquete.paquete_b64.reset();
        const auto rutas = descargar_paquete::DescargaMasiva::guardar_paquete(paquete, destino);
        for (const auto& ruta : rutas) archivos.emplace_back(ruta.string());
        ++result.paquetes_descargados;
        logger()->info("Paquete {}: {} XMLs guardados", id_paquete, rutas.size());
        avisar(conexion, "Paquete " + id_paquete + ": " + std::to_string(rutas.size()) + " XMLs guardados");
      } catch (const std::exception& e) {
        ++result.errores;
        logger()->error("Error descargando paquete {}: {}", id_paquete, e.what());
        avisar(conexion, "Error descargando paquete " + id_paquete + ": " + e.what());
      }
    }
  }

  if (!archivos.empty()) {
    import_service::ImportOptions io;
    io.replace = false;
    io.rfc_owner_id = opciones.rfc_owner_id;
    io.batch_name = "Descarga SAT " + result.rfc + " (" + utf8::prefix(id_solicitud, 8) + ")";
    const auto imp = import_service::importar_xml(archivos, io);
    result.xml_importados = imp.insertados;
    result.duplicados = imp.duplicados;
    result.errores += imp.errores;
  }
  result.mensaje = "Descarga completada: " + std::to_string(result.paquetes_descargados) + " paquetes, " +
                   std::to_string(result.xml_importados) + " XML importados";
  return result;
}

}  // namespace

json::Json to_json(const DownloadResult& r) {
  json::Json j = json::Json::object();
  j["rfc"] = r.rfc;
  j["tipo"] = r.tipo;
  j["id_solicitud"] = json::or_null(r.id_solicitud);
  j["estado_final"] = json::or_null(r.estado_final);
  j["numero_cfdis"] = r.numero_cfdis;
  j["paquetes_descargados"] = r.paquetes_descargados;
  j["xml_importados"] = r.xml_importados;
  j["duplicados"] = r.duplicados;
  j["errores"] = r.errores;
  j["mensaje"] = json::or_null(r.mensaje);
  j["paquetes_ids"] = r.paquetes_ids;
  return j;
}

std::pair<fiel::FIEL, std::string> _cargar_fiel_desde_bd(const std::string& rfc_id) {
  std::optional<models::Fiel> row;
  {
    auto session = db::get_session();
    auto rows = store::select<models::Fiel>(session.db(), "WHERE rfc_id = ?", rfc_id);
    if (!rows.empty()) row = std::move(rows.front());
  }
  if (!row) throw ValueError("No hay FIEL registrada para este RFC.");
  const security::SecretBytes key_pem = security::decrypt_fiel_key(row->encrypted_key);
  auto cert_der = codec::b64decode_lenient(row->cert_b64);
  if (!cert_der) throw ValueError("El certificado guardado de la FIEL no es Base64 válido.");
  fiel::FIEL f = fiel::FIEL::from_der_and_pem(*cert_der, key_pem);
  return {std::move(f), row->rfc_cert.value_or("")};
}

std::pair<std::string, std::string> solicitar_descarga(const std::string& rfc_id, const std::string& tipo,
                                                       FechaHora fecha_inicial, FechaHora fecha_final,
                                                       const Conexion& conexion) {
  auto [fiel, rfc] = _cargar_fiel_desde_bd(rfc_id);
  Sesion sesion(fiel, rfc, conexion);
  return solicitar(sesion, tipo, fecha_inicial, fecha_final, conexion);
}

DownloadResult verificar_y_descargar(const std::string& rfc_id, const std::string& id_solicitud,
                                     const std::string& token, const OpcionesVerificacion& opciones,
                                     const Conexion& conexion) {
  auto [fiel, rfc] = _cargar_fiel_desde_bd(rfc_id);
  Sesion sesion(fiel, rfc, conexion);
  sesion.adoptar(token, opciones.token_obtenido.value_or(timeutil::now()));
  return verificar(sesion, rfc_id, id_solicitud, opciones, conexion);
}

DownloadResult descargar_cfdi(const std::string& rfc_id, const std::string& tipo, FechaHora fecha_inicial,
                              FechaHora fecha_final, const std::optional<std::string>& directorio_destino,
                              const std::optional<std::string>& rfc_owner_id, const Conexion& conexion) {
  // One unseal serves the whole run: the request and the polling use the same e.firma.
  auto [fiel, rfc] = _cargar_fiel_desde_bd(rfc_id);
  Sesion sesion(fiel, rfc, conexion);
  const auto [token, id_solicitud] = solicitar(sesion, tipo, fecha_inicial, fecha_final, conexion);
  OpcionesVerificacion opciones;
  opciones.directorio_destino = directorio_destino;
  opciones.rfc_owner_id = rfc_owner_id;
  DownloadResult result = verificar(sesion, rfc_id, id_solicitud, opciones, conexion);
  result.tipo = tipo;
  return result;
}

}  // namespace orvanta::download_service
