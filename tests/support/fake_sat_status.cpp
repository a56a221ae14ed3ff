/*
 * Serves SAT's CFDI status service from a local HTTPS server for tests. Each POST to PATH or
 * REDIRECT_PATH goes through handle(), which records the request, checks Content-Type, SOAPAction
 * and the envelope in that order, and picks a reply. The SatReply factories build replies as
 * literal SOAP text: acuse() for regular answers, plus faults, HTML, redirects and bodies with
 * quirks. Tests queue replies per expression with answer(), change the fallback with
 * set_default(), and read back requests(), count() or wait_for_request(). One mutex guards the
 * log, the queues and the flags, and one condition variable wakes waiters on each request, on
 * release() and on destruction.
 */
#include "tests/support/fake_sat_status.h"

#include <httplib.h>
#include <libxml/tree.h>

#include <cstring>

#include "app/core/base/errors.h"
#include "app/core/base/xml.h"

namespace orvanta::test {
namespace {

constexpr const char* SOAP_ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* CONTRACT_NS = "http://tempuri.org/";
constexpr const char* DATA_NS =
    "http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio";
constexpr const char* SOAP_ACTION = "\"http://tempuri.org/IConsultaCFDIService/Consulta\"";

// Escapes only &, < and >, which is enough here because every escaped value lands in element text,
// never in an attribute.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Three outcomes: nullopt leaves the element out, "" gives a self-closing "<a:Name/>", and any
// other value gives escaped text, e.g. ("Estado", "Vigente") gives "<a:Estado>Vigente</a:Estado>".
std::string element(const char* name, const std::optional<std::string>& value) {
  if (!value) return "";
  if (value->empty()) return std::string("<a:") + name + "/>";
  return std::string("<a:") + name + ">" + xml_escape(*value) + "</a:" + name + ">";
}

std::string envelope(const std::string& body_inner) {
  return std::string("<s:Envelope xmlns:s=\"") + SOAP_ENV_NS + "\"><s:Body>" + body_inner +
         "</s:Body></s:Envelope>";
}

// The fault code goes out as "a:" plus code, with prefix a bound on the faultcode element itself.
std::string fault(const std::string& code, const std::string& text) {
  return envelope(
      "<s:Fault><faultcode xmlns:a=\"http://schemas.microsoft.com/ws/2005/05/addressing/none\">a:" + code +
      "</faultcode><faultstring xml:lang=\"es-MX\">" + xml_escape(text) + "</faultstring></s:Fault>");
}

// Matches by local name and namespace URI, not by prefix, so a request may use any prefix. A null
// node or a node without a namespace never matches.
bool is(const xmlNode* n, const char* local, const char* ns) {
  return n && n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0 && n->ns && n->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0;
}

// Returns the first matching direct child. A null parent gives null, so calls can nest without
// checks.
const xmlNode* child(const xmlNode* parent, const char* local, const char* ns) {
  for (const xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (is(c, local, ns)) return c;
  return nullptr;
}

// expresionImpresa of a SOAP 1.1 Consulta request, as the service reads it; nullopt when the request
// is not one.
std::optional<std::string> read_consulta(const std::string& body) {
  // The options refuse a DOCTYPE, and any Error from parsing yields nullopt, which handle()
  // answers with a 400 fault.
  xml::ParseOptions options;
  options.doctype = xml::Doctype::refuse;
  xml::Document doc;
  try {
    doc = xml::parse(body, options);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  const xmlNode* env = doc.root();
  if (is(env, "Envelope", SOAP_ENV_NS)) {
    // Walks Envelope/Body/Consulta/expresionImpresa. A missing step anywhere gives null, and out
    // stays nullopt.
    const xmlNode* expr = child(child(child(env, "Body", SOAP_ENV_NS), "Consulta", CONTRACT_NS),
                                "expresionImpresa", CONTRACT_NS);
    if (expr) {
      // xmlNodeGetContent allocates the node's text with entities decoded, so it must be freed. A
      // null result counts as an empty expression, which is still a Consulta.
      xmlChar* text = xmlNodeGetContent(expr);
      out = text ? reinterpret_cast<const char*>(text) : "";
      xmlFree(text);
    }
  }
  return out;
}

}  // namespace

// The children always come out in this fixed order, whatever order the arguments are in. Status
// and content type keep the defaults, 200 and text/xml.
SatReply SatReply::acuse(const std::optional<std::string>& codigo_estatus,
                         const std::optional<std::string>& estado,
                         const std::optional<std::string>& validacion_efos,
                         const std::optional<std::string>& es_cancelable,
                         const std::optional<std::string>& estatus_cancelacion) {
  SatReply r;
  r.body =
      envelope(std::string("<ConsultaResponse xmlns=\"") + CONTRACT_NS + "\"><ConsultaResult xmlns:a=\"" +
               DATA_NS + "\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">" +
               element("CodigoEstatus", codigo_estatus) + element("EsCancelable", es_cancelable) +
               element("Estado", estado) + element("EstatusCancelacion", estatus_cancelacion) +
               element("ValidacionEFOS", validacion_efos) + "</ConsultaResult></ConsultaResponse>");
  return r;
}

SatReply SatReply::vigente() {
  return acuse("S - Comprobante obtenido satisfactoriamente.", "Vigente", "200");
}
SatReply SatReply::vigente_efos() {
  return acuse("S - Comprobante obtenido satisfactoriamente.", "Vigente", "100");
}
SatReply SatReply::cancelado() {
  return acuse("S - Comprobante obtenido satisfactoriamente.", "Cancelado", "200",
               "Cancelable sin aceptación", "Cancelado sin aceptación");
}
// Drops ValidacionEFOS (nullopt) but writes EsCancelable and EstatusCancelacion as empty elements.
SatReply SatReply::expresion_invalida() {
  return acuse("N - 601: La expresión impresa proporcionada no es válida.", "No Encontrado", std::nullopt, "",
               "");
}
SatReply SatReply::no_encontrado() {
  return acuse("N - 602: Comprobante no encontrado.", "No Encontrado", std::nullopt, "", "");
}
SatReply SatReply::http_500() {
  SatReply r;
  r.status = 500;
  r.body =
      fault("InternalServiceFault", "El servidor no pudo procesar la solicitud debido a un error interno.");
  return r;
}
SatReply SatReply::no_xml() {
  SatReply r;
  r.content_type = "text/html";
  r.body = "<html><body><h1>Servicio no disponible</h1><p>Intente más tarde.</body></html>";
  return r;
}
// A well-formed envelope whose ConsultaResponse has no ConsultaResult child.
SatReply SatReply::sin_consulta_result() {
  SatReply r;
  r.body = envelope(std::string("<ConsultaResponse xmlns=\"") + CONTRACT_NS + "\"/>");
  return r;
}
// e0 is plain text, and each of e1..e9 holds ten references to the entity before it, so &e9; would
// expand to 10^9 copies of "EXPANDIDA". It takes Vigente's place in Estado. The XML declaration
// has to come first, so it is prepended before the DOCTYPE.
SatReply SatReply::con_doctype() {
  SatReply r = vigente();
  std::string dtd = "<!DOCTYPE s:Envelope [<!ENTITY e0 \"EXPANDIDA\">";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&e" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  std::string body = r.body;
  auto at = body.find("<a:Estado>Vigente");
  body.replace(at, std::strlen("<a:Estado>Vigente"), "<a:Estado>&e9;");
  r.body = "<?xml version=\"1.0\"?>" + dtd + body;
  return r;
}
// Pads the vigente answer with a comment of `bytes` 'x' characters before </ConsultaResult>. The
// body grows by bytes + 7, yet its content is unchanged.
SatReply SatReply::enorme(std::size_t bytes) {
  SatReply r = vigente();
  auto at = r.body.find("</ConsultaResult>");
  r.body.insert(at, "<!--" + std::string(bytes, 'x') + "-->");
  return r;
}
// The constructor also serves REDIRECT_PATH with the same handler, so a client that follows the
// redirect gets an answer chosen by its expression, as usual.
SatReply SatReply::redireccion() {
  SatReply r;
  r.status = 302;
  r.location = FakeSatStatus::REDIRECT_PATH;
  r.content_type = "text/html";
  r.body = "<html><body>Movido</body></html>";
  return r;
}
SatReply SatReply::lenta(std::chrono::milliseconds delay) {
  SatReply r = vigente();
  r.delay = delay;
  return r;
}
SatReply SatReply::retenida() {
  SatReply r = vigente();
  r.held = true;
  return r;
}

// default_ starts as vigente. The handler passes request fields into handle() and copies the
// results back, setting Location only when a reply has one. Routes are registered before start()
// so no request can arrive unrouted.
FakeSatStatus::FakeSatStatus(const TestCa& ca)
    : default_(SatReply::vigente()), server_(LocalServer::https(ca)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    int status = 200;
    std::string out, type, location;
    handle(req.path, req.body, req.get_header_value("SOAPAction"), req.get_header_value("Content-Type"),
           status, out, type, location);
    res.status = status;
    if (!location.empty()) res.set_header("Location", location);
    res.set_content(out, type.c_str());
  };
  server_->server().Post(PATH, handler);
  server_->server().Post(REDIRECT_PATH, handler);
  server_->start();
}

// stopping_ is set and waiters are woken before the server is destroyed, so handler threads stuck
// on a held or slow reply return. Otherwise the server's join would wait on a held reply forever,
// since only release() or stopping_ ends that wait.
FakeSatStatus::~FakeSatStatus() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_.reset();
}

std::string FakeSatStatus::endpoint() const { return server_->base_url() + PATH; }

// Replaces any earlier queue for this expression. An empty vector makes handle() fall back to the
// default.
void FakeSatStatus::answer(const std::string& expresion, std::vector<SatReply> replies) {
  std::lock_guard lock(mutex_);
  replies_[expresion] = std::move(replies);
}

void FakeSatStatus::set_default(SatReply reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

// Returns a copy, so the caller can read it while new requests keep arriving.
std::vector<SatRequest> FakeSatStatus::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts every recorded request whose body parsed to this expression, including those later
// rejected for Content-Type or SOAPAction.
int FakeSatStatus::count(const std::string& expresion) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : requests_) n += r.expresion == expresion ? 1 : 0;
  return n;
}

// released_ never resets, so held replies that come later answer at once.
void FakeSatStatus::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

// The predicate is checked before any wait, so a request already recorded returns true at once.
// handle() notifies after each request it records.
bool FakeSatStatus::wait_for_request(const std::string& expresion, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& r : requests_)
      if (r.expresion == expresion) return true;
    return false;
  });
}

// Every request is logged before it is judged. Content-Type must start with "text/xml" ("text/xml;
// charset=utf-8" passes; anything else gets 415 with an empty body). SOAPAction must equal
// SOAP_ACTION exactly, quotes included. Only then is a missing Consulta a 400.
void FakeSatStatus::handle(const std::string& path, const std::string& body, const std::string& soap_action,
                           const std::string& content_type, int& status, std::string& out,
                           std::string& out_type, std::string& location) {
  // Parsed before taking the lock, so a large body does not block other requests.
  std::optional<std::string> expresion = read_consulta(body);
  SatReply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({path, body, soap_action, content_type, expresion.value_or("")});
    if (content_type.rfind("text/xml", 0) != 0) {
      reply.status = 415;
      reply.body = "";
    } else if (soap_action != SOAP_ACTION) {
      reply.status = 500;
      reply.body = fault("ActionNotSupported", "La acción " + soap_action + " no es compatible.");
    } else if (!expresion) {
      reply.status = 400;
      reply.body = fault("BadRequest", "Solicitud mal formada.");
    } else {
      // The front reply is removed only while others remain behind it, so the last one repeats:
      // answer(x, {A, B}) gives A, B, B, and so on.
      auto it = replies_.find(*expresion);
      if (it == replies_.end() || it->second.empty()) {
        reply = default_;
      } else {
        reply = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
      }
    }
  }
  // Wakes wait_for_request callers once the request is in the log.
  changed_.notify_all();

  // The waits release the mutex, so other requests and release() can proceed meanwhile. A held
  // reply that also has a delay waits for release first and then for the delay. stopping_ cuts
  // both waits short.
  std::unique_lock lock(mutex_);
  if (reply.held) changed_.wait(lock, [&] { return released_ || stopping_; });
  if (reply.delay.count() > 0) changed_.wait_for(lock, reply.delay, [&] { return stopping_; });
  // reply is a local copy, so answer() or set_default() calls made during the wait do not change
  // it.
  status = reply.status;
  out = reply.body;
  out_type = reply.content_type;
  location = reply.location;
}

}  // namespace orvanta::test
