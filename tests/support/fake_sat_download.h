#pragma once

// A stand-in for SAT's mass-download services on 127.0.0.1 over HTTPS, as strict as SAT: each path
// takes only its own SOAPAction and operation, every request but Autentica must carry a token that
// this fake issued and that has not expired by its own clock, and every XML signature is checked the
// way SAT checks it (SHA-1 digest of the exclusive canonical operation element without the
// signature, RSA-SHA1 over the exclusive canonical SignedInfo, key from the certificate in KeyInfo;
// for Autentica the digest of u:Timestamp and the key of the BinarySecurityToken). Answers have SAT's
// shapes; the request states and packages are scripted per test. Every request is recorded.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_sat_metadatos.h"
#include "tests/support/local_server.h"

namespace orvanta::test {

enum class Operacion { autentica, solicita_emitidos, solicita_recibidos, verifica, descarga, desconocida };

struct SatDownloadRequest {
  Operacion operacion = Operacion::desconocida;
  std::string path;
  std::string soap_action;
  std::string content_type;
  std::optional<std::string> authorization;  // absent when the header was not sent
  std::string body;
  // Attributes of the request element (des:solicitud, des:peticionDescarga).
  std::map<std::string, std::string> atributos;
  // Text of des:RfcReceptores/des:RfcReceptor, when the element is there.
  std::optional<std::string> rfc_receptor_elemento;
  // Why the fake refused the request; empty when it was accepted.
  std::string rechazo;
};

// One answer to a status query.
struct Verificacion {
  std::optional<std::string> estado = std::string("3");
  std::optional<std::string> numero_cfdis;
  std::string mensaje = "Solicitud Aceptada";
  std::vector<std::string> paquetes;
  std::string cod_estatus = "5000";
  std::string codigo_estado_solicitud = "5000";
};

// An answer given as it stands (status and body), for answers SAT should never give.
struct RespuestaCruda {
  int status = 200;
  std::string body;
};

struct ZipMember {
  std::string name;
  std::string content;
  bool symlink = false;  // stored as a Unix symbolic link pointing at `content`
  bool store = false;    // not compressed
};

// A ZIP archive (bytes) with these members, in this order.
std::string make_zip(const std::vector<ZipMember>& members);

class FakeSatDownload {
 public:
  static constexpr const char* ID_SOLICITUD = "4E0B2B1C-5A6D-4F7E-8A9B-0C1D2E3F4A5B";
  // The identifier of requests with TipoSolicitud="Metadata", so that a test can hold both kinds.
  static constexpr const char* ID_SOLICITUD_METADATOS = "9D1C3E5F-7A2B-4C6D-8E0F-1A3B5C7D9E2F";

  explicit FakeSatDownload(const TestCa& ca);
  ~FakeSatDownload();
  FakeSatDownload(const FakeSatDownload&) = delete;
  FakeSatDownload& operator=(const FakeSatDownload&) = delete;

  // https://127.0.0.1:PORT: both of SAT's hosts at once.
  std::string base_url() const;

  // The answer to download requests: IdSolicitud (absent writes no attribute), CodEstatus, Mensaje.
  void set_solicitud(std::optional<std::string> id, std::string cod_estatus = "5000",
                     std::string mensaje = "Solicitud Aceptada");
  // The same for metadata requests (TipoSolicitud="Metadata"); for them, and only for them, SAT takes
  // EstadoComprobante="Todos" for received documents.
  void set_solicitud_metadatos(std::optional<std::string> id, std::string cod_estatus = "5000",
                               std::string mensaje = "Solicitud Aceptada");
  // Answers to status queries, one per query in order; the last one repeats. Queries about the
  // metadata request's identifier take script_verificaciones_metadatos' answers instead.
  void script_verificaciones(std::vector<Verificacion> answers);
  void script_verificaciones_metadatos(std::vector<Verificacion> answers);
  // A metadata package listing these documents, with the quirks asked for.
  void set_paquete_metadatos(const std::string& id, const std::vector<DocumentoSat>& docs,
                             const Rarezas& rarezas = {});
  // A package's content (bytes, sent in Base64) or its Base64 text as it stands.
  void set_paquete(const std::string& id, const std::string& bytes);
  void set_paquete_b64(const std::string& id, std::string b64);
  // Whether package answers carry the h:respuesta header.
  void set_cabecera_respuesta(bool present);
  // The next answers of one operation, given as they stand (queued, one per request).
  void responder_crudo(Operacion op, RespuestaCruda answer);
  // The fake's clock, for token expiry; the system clock by default.
  void set_clock(std::function<std::chrono::system_clock::time_point()> clock);
  void set_token_life(std::chrono::seconds life);

  std::vector<SatDownloadRequest> requests() const;
  int count(Operacion op) const;
  // Every refusal, "operation: reason"; a test of a good run expects none.
  std::vector<std::string> rechazos() const;
  // The tokens the fake issued, in order.
  std::vector<std::string> tokens() const;

 private:
  struct Reply {
    int status = 200;
    std::string body;
  };
  Reply handle(const std::string& path, const std::string& soap_action, const std::string& content_type,
               const std::optional<std::string>& authorization, const std::string& body);

  mutable std::mutex mutex_;
  std::optional<std::string> id_solicitud_ = std::string(ID_SOLICITUD);
  std::string cod_estatus_solicitud_ = "5000";
  std::string mensaje_solicitud_ = "Solicitud Aceptada";
  std::vector<Verificacion> verificaciones_{Verificacion{}};
  std::size_t verificaciones_dadas_ = 0;
  std::optional<std::string> id_metadatos_ = std::string(ID_SOLICITUD_METADATOS);
  std::string cod_estatus_metadatos_ = "5000";
  std::string mensaje_metadatos_ = "Solicitud Aceptada";
  std::vector<Verificacion> verificaciones_metadatos_{Verificacion{}};
  std::size_t verificaciones_metadatos_dadas_ = 0;
  std::map<std::string, std::string> paquetes_b64_;
  bool cabecera_respuesta_ = true;
  std::map<Operacion, std::vector<RespuestaCruda>> crudas_;
  std::function<std::chrono::system_clock::time_point()> clock_;
  std::chrono::seconds token_life_{300};
  std::map<std::string, std::chrono::system_clock::time_point> token_expira_;
  std::vector<std::string> tokens_;
  std::vector<SatDownloadRequest> requests_;
  std::unique_ptr<LocalServer> server_;
};

}  // namespace orvanta::test
