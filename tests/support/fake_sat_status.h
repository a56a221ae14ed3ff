#pragma once

// A stand-in for SAT's CFDI status service on 127.0.0.1 over HTTPS. It reads requests the way the
// real service does (SOAP 1.1 envelope, Consulta/expresionImpresa, the SOAPAction header) and
// answers in the real service's shape, with a reply chosen per expression.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/local_server.h"

namespace orvanta::test {

struct SatReply {
  int status = 200;
  std::string body;
  std::string content_type = "text/xml; charset=utf-8";
  std::chrono::milliseconds delay{0};  // waited before answering; cut short when the fake stops
  bool held = false;                   // answers only after FakeSatStatus::release()
  std::string location;                // Location header, for redirects

  // SAT's answer with these children of ConsultaResult; nullopt leaves an element out.
  static SatReply acuse(const std::optional<std::string>& codigo_estatus,
                        const std::optional<std::string>& estado,
                        const std::optional<std::string>& validacion_efos,
                        const std::optional<std::string>& es_cancelable = "Cancelable sin aceptación",
                        const std::optional<std::string>& estatus_cancelacion = "");
  static SatReply vigente();             // S, Vigente, EFOS 200
  static SatReply vigente_efos();        // S, Vigente, EFOS 100
  static SatReply cancelado();           // S, Cancelado
  static SatReply expresion_invalida();  // N - 601
  static SatReply no_encontrado();       // N - 602
  static SatReply http_500();            // a SOAP fault with status 500
  static SatReply no_xml();              // an HTML error page
  static SatReply sin_consulta_result();
  static SatReply con_doctype();  // nested entities in an internal subset
  static SatReply enorme(std::size_t bytes);
  static SatReply redireccion();                           // 302 to another path of the same server
  static SatReply lenta(std::chrono::milliseconds delay);  // vigente, late
  static SatReply retenida();                              // vigente, once released
};

struct SatRequest {
  std::string path;
  std::string body;  // bytes as received
  std::string soap_action;
  std::string content_type;
  std::string expresion;  // expresionImpresa as SAT reads it (entities decoded)
};

class FakeSatStatus {
 public:
  static constexpr const char* PATH = "/ConsultaCFDIService.svc";
  // Where redireccion() points; a client that follows it would be answered there.
  static constexpr const char* REDIRECT_PATH = "/movido/ConsultaCFDIService.svc";

  explicit FakeSatStatus(const TestCa& ca);
  ~FakeSatStatus();
  FakeSatStatus(const FakeSatStatus&) = delete;
  FakeSatStatus& operator=(const FakeSatStatus&) = delete;

  // https://127.0.0.1:PORT/ConsultaCFDIService.svc
  std::string endpoint() const;

  // Replies for one expression, one per request in order; the last one repeats.
  void answer(const std::string& expresion, std::vector<SatReply> replies);
  // The reply for expressions without their own (vigente unless changed).
  void set_default(SatReply reply);

  std::vector<SatRequest> requests() const;
  int count(const std::string& expresion) const;

  // Lets held replies go (also done when the fake stops).
  void release();
  // Waits until a request for the expression has arrived; false when `limit` passes first.
  bool wait_for_request(const std::string& expresion, std::chrono::milliseconds limit) const;

 private:
  void handle(const std::string& path, const std::string& body, const std::string& soap_action,
              const std::string& content_type, int& status, std::string& out, std::string& out_type,
              std::string& location);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::map<std::string, std::vector<SatReply>> replies_;
  SatReply default_;
  std::vector<SatRequest> requests_;
  std::unique_ptr<LocalServer> server_;
};

}  // namespace orvanta::test
