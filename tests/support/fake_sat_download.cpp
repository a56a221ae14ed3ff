/*
 * Stands in for SAT's mass-download web service on a local HTTPS server, so client code meets real
 * SOAP envelopes and signatures. The constructor registers one POST handler for every route. Each
 * call goes to handle, which holds mutex_ for the whole request and records it as a
 * SatDownloadRequest with any rejection reason. It answers with an HTTP error, a queued raw
 * answer, or an envelope built from the state the setters script. Autentica checks the WS-Security
 * header and issues a token; the other operations need that token in an Authorization header plus
 * a valid enveloped signature. The getters return copies of the recorded requests, rejection texts
 * and issued tokens.
 */
#include "tests/support/fake_sat_download.h"

#include <httplib.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <regex>
#include <stdexcept>

#include "app/core/base/codec.h"
#include "app/core/base/errors.h"
#include "app/core/base/xml.h"
#include "app/core/sat/fiel.h"
#include "tests/support/secrets.h"

namespace orvanta::test {
namespace {

constexpr const char* NS_S = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* NS_O =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* NS_U =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* NS_DES = "http://DescargaMasivaTerceros.sat.gob.mx";
// Autentica's operation element lives in this namespace, not in NS_DES; handle picks between the
// two by operation.
constexpr const char* NS_AUTH = "http://DescargaMasivaTerceros.gob.mx";
constexpr const char* NS_DS = "http://www.w3.org/2000/09/xmldsig#";
// Spliced as literal attribute text into Body and into the Descargar response header, hence the
// leading space.
constexpr const char* NS_DECL =
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

// Compared byte for byte with the request's Content-Type; any other spelling, even with different
// spacing or quoting, is answered with 415.
constexpr const char* CONTENT_TYPE = "text/xml;charset=\"utf-8\"";

// Ties a path and a SOAPAction to one operation; both must match, because the two Solicita
// operations share a path.
struct Ruta {
  const char* path;
  const char* action;
  const char* elemento;  // the operation element in the body
  Operacion op;
};

const Ruta RUTAS[] = {
    {"/Autenticacion/Autenticacion.svc", "http://DescargaMasivaTerceros.gob.mx/IAutenticacion/Autentica",
     "Autentica", Operacion::autentica},
    {"/SolicitaDescargaService.svc",
     "http://DescargaMasivaTerceros.sat.gob.mx/ISolicitaDescargaService/SolicitaDescargaEmitidos",
     "SolicitaDescargaEmitidos", Operacion::solicita_emitidos},
    {"/SolicitaDescargaService.svc",
     "http://DescargaMasivaTerceros.sat.gob.mx/ISolicitaDescargaService/SolicitaDescargaRecibidos",
     "SolicitaDescargaRecibidos", Operacion::solicita_recibidos},
    {"/VerificaSolicitudDescargaService.svc",
     "http://DescargaMasivaTerceros.sat.gob.mx/IVerificaSolicitudDescargaService/VerificaSolicitudDescarga",
     "VerificaSolicitudDescarga", Operacion::verifica},
    {"/DescargaMasivaService.svc",
     "http://DescargaMasivaTerceros.sat.gob.mx/IDescargaMasivaTercerosService/Descargar",
     "PeticionDescargaMasivaTercerosEntrada", Operacion::descarga},
};

// Escapes the characters that would break a double-quoted attribute or element text; every other
// byte, non-ASCII included, passes through unchanged.
std::string esc(const std::string& s) {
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
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Any header goes in unchanged before Body; the xsi and xsd declarations sit on Body, not on the
// Envelope.
std::string envelope(const std::string& header, const std::string& body) {
  return std::string("<s:Envelope xmlns:s=\"") + NS_S + "\" xmlns:u=\"" + NS_U + "\">" + header + "<s:Body" +
         NS_DECL + ">" + body + "</s:Body></s:Envelope>";
}

// The code follows an "a:" prefix bound to the addressing namespace; only the fault text is
// escaped.
std::string fault(const std::string& code, const std::string& text) {
  return envelope(
      "", "<s:Fault><faultcode xmlns:a=\"http://schemas.microsoft.com/ws/2005/05/addressing/none\">a:" +
              code + "</faultcode><faultstring xml:lang=\"es-MX\">" + esc(text) + "</faultstring></s:Fault>");
}

// Matches by local name and namespace URI, not by prefix, so any prefix the client chooses is
// accepted; a null node or a non-element never matches.
bool es(const xmlNode* n, const char* local, const char* ns) {
  return n && n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0 && n->ns && n->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0;
}

// Returns the first matching direct child. A null parent yields null, so nested lookups carry a
// missing element through to the final check instead of needing a test at each level.
xmlNode* hijo(const xmlNode* parent, const char* local, const char* ns) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (es(c, local, ns)) return c;
  return nullptr;
}

xmlNode* primer_elemento(const xmlNode* parent) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

// Text and comment nodes are skipped, so whitespace after the signature still leaves it as the
// last element.
xmlNode* ultimo_elemento(const xmlNode* parent) {
  xmlNode* last = nullptr;
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) last = c;
  return last;
}

// Returns the content of the whole subtree as one string; an absent node gives an empty string,
// which the checks treat like an empty value.
std::string texto(const xmlNode* n) {
  if (!n) return "";
  xmlChar* t = xmlNodeGetContent(n);
  std::string out = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return out;
}

// Without ns, only an attribute with no namespace matches; absent and empty attributes both come
// back as an empty string.
std::string prop(const xmlNode* n, const char* name, const char* ns = nullptr) {
  xmlChar* v =
      ns ? xmlGetNsProp(n, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns))
         : xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

// RSA-SHA1 over data with the public key of a DER certificate given in Base64.
bool verifica_rsa_sha1(const std::string& cert_b64, const std::string& data, const std::string& sig_b64) {
  auto der = codec::b64decode_lenient(cert_b64);
  auto sig = codec::b64decode_lenient(sig_b64);
  // Any decoding failure, empty input, unreadable certificate or missing key returns false rather
  // than throwing.
  if (!der || !sig || der->empty() || sig->empty()) return false;
  const unsigned char* p = der->data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  if (!cert) return false;
  // X509_get_pubkey returns its own reference to the key, so the certificate can be freed before
  // the key is used.
  EVP_PKEY* key = X509_get_pubkey(cert);
  X509_free(cert);
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig->data(), sig->size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// Checks SignedInfo's declared methods and returns the Reference; throws the reason otherwise.
xmlNode* revisa_signed_info(const xmlNode* signature) {
  // Each check throws its own message, which handle stores as the request's rejection; the
  // algorithm URIs must match exactly.
  xmlNode* si = hijo(signature, "SignedInfo", NS_DS);
  if (!si) throw std::runtime_error("firma sin SignedInfo");
  if (prop(hijo(si, "CanonicalizationMethod", NS_DS), "Algorithm") !=
      "http://www.w3.org/2001/10/xml-exc-c14n#")
    throw std::runtime_error("método de canonicalización inesperado");
  if (prop(hijo(si, "SignatureMethod", NS_DS), "Algorithm") != "http://www.w3.org/2000/09/xmldsig#rsa-sha1")
    throw std::runtime_error("método de firma inesperado");
  xmlNode* ref = hijo(si, "Reference", NS_DS);
  if (!ref) throw std::runtime_error("firma sin Reference");
  if (prop(hijo(ref, "DigestMethod", NS_DS), "Algorithm") != "http://www.w3.org/2000/09/xmldsig#sha1")
    throw std::runtime_error("método de digestión inesperado");
  return ref;
}

void revisa_valor_firma(const xmlNode* signature, const std::string& cert_b64) {
  // The signature covers the exclusive canonical form of SignedInfo, so any Reference altered
  // after signing fails here.
  const std::string signed_info = xml::c14n_exclusive(hijo(signature, "SignedInfo", NS_DS));
  if (!verifica_rsa_sha1(cert_b64, signed_info, texto(hijo(signature, "SignatureValue", NS_DS))))
    throw std::runtime_error("SignatureValue no verifica con el certificado");
}

// Autentica: the time stamp's digest, the signature with the binary security token's key, the stamps.
void revisa_autentica(const xml::Document& doc, std::chrono::system_clock::time_point now) {
  xmlNode* env = const_cast<xmlNode*>(doc.root());
  xmlNode* security = hijo(hijo(env, "Header", NS_S), "Security", NS_O);
  if (!security) throw std::runtime_error("sin o:Security");
  xmlNode* ts = hijo(security, "Timestamp", NS_U);
  xmlNode* bst = hijo(security, "BinarySecurityToken", NS_O);
  xmlNode* sig = hijo(security, "Signature", NS_DS);
  if (!ts || !bst || !sig) throw std::runtime_error("encabezado WS-Security incompleto");
  // The Reference must name the Timestamp by its u:Id with a leading "#", and its DigestValue must
  // equal the digest of the Timestamp's canonical form.
  xmlNode* ref = revisa_signed_info(sig);
  if (prop(ref, "URI") != "#" + prop(ts, "Id", NS_U))
    throw std::runtime_error("Reference no apunta a u:Timestamp");
  const std::string digest = fiel::FIEL::digest_sha1_b64(xml::c14n_exclusive(ts));
  if (digest != texto(hijo(ref, "DigestValue", NS_DS)))
    throw std::runtime_error("DigestValue de u:Timestamp no coincide");
  // The BinarySecurityToken's text is taken as the Base64 certificate that verifies
  // SignatureValue; KeyInfo must then point back to that same token.
  revisa_valor_firma(sig, texto(bst));
  xmlNode* str = hijo(hijo(sig, "KeyInfo", NS_DS), "SecurityTokenReference", NS_O);
  if (prop(hijo(str, "Reference", NS_O), "URI") != "#" + prop(bst, "Id", NS_U))
    throw std::runtime_error("KeyInfo no apunta al BinarySecurityToken");
  // Both stamps need exactly six fractional digits after the seconds and a trailing Z; Created is
  // checked only for this shape.
  static const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");
  const std::string created = texto(hijo(ts, "Created", NS_U));
  const std::string expires = texto(hijo(ts, "Expires", NS_U));
  if (!std::regex_match(created, stamp) || !std::regex_match(expires, stamp))
    throw std::runtime_error("sellos de tiempo mal formados: " + created + " / " + expires);
  // The clock's now is printed in UTC in the same fixed-width layout as the first 19 characters of
  // Expires, so the string comparison orders them as times. An Expires equal to now, to the
  // second, already counts as expired.
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  if (expires.substr(0, 19) <= std::string(buf)) throw std::runtime_error("u:Timestamp vencido");
}

// A signed request: the operation element's digest without the signature, and the signature value.
void revisa_peticion(const std::string& body, const char* elemento, const char* solicitud) {
  xml::ParseOptions po;
  po.doctype = xml::Doctype::refuse;
  po.huge = true;
  // The body is parsed again, so removing the signature below leaves the document in handle
  // untouched.
  xml::Document doc = xml::parse(body, po);
  xmlNode* op = hijo(hijo(const_cast<xmlNode*>(doc.root()), "Body", NS_S), elemento, NS_DES);
  xmlNode* req = hijo(op, solicitud, NS_DES);
  if (!req) throw std::runtime_error(std::string("sin des:") + solicitud);
  // Only the last element child is examined; a Signature placed anywhere else is rejected.
  xmlNode* sig = ultimo_elemento(req);
  if (!es(sig, "Signature", NS_DS)) throw std::runtime_error("la firma no es el último hijo de la solicitud");
  xmlNode* ref = revisa_signed_info(sig);
  // An empty Reference URI means the digest covers the whole operation element, which is
  // recomputed below without the signature.
  if (prop(ref, "URI") != "") throw std::runtime_error("Reference URI distinto de \"\"");
  xmlNode* x509 = hijo(hijo(sig, "KeyInfo", NS_DS), "X509Data", NS_DS);
  xmlNode* serial = hijo(x509, "X509IssuerSerial", NS_DS);
  if (texto(hijo(serial, "X509IssuerName", NS_DS)).empty() ||
      texto(hijo(serial, "X509SerialNumber", NS_DS)).empty())
    throw std::runtime_error("X509IssuerSerial incompleto");
  const std::string cert = texto(hijo(x509, "X509Certificate", NS_DS));
  // SignatureValue is verified while the signature is still in the tree, because sig is freed
  // before the digest is recomputed.
  revisa_valor_firma(sig, cert);
  const std::string digest_enviado = texto(hijo(ref, "DigestValue", NS_DS));
  // From here on sig is freed, so nothing below may use it.
  xmlUnlinkNode(sig);
  xmlFreeNode(sig);
  if (fiel::FIEL::digest_sha1_b64(xml::c14n_exclusive(op)) != digest_enviado)
    throw std::runtime_error("DigestValue no coincide con la operación sin la firma");
}

// Returns 24 random bytes, Base64url-encoded behind a fixed prefix. handle records each token in
// token_expira_, which later requests are matched against.
std::string nuevo_token() {
  unsigned char raw[24];
  RAND_bytes(raw, sizeof raw);
  return "eyJ" + codec::b64url_encode(std::span<const std::uint8_t>(raw, sizeof raw));
}

// Gives readable names for rechazos; any other value becomes "desconocida".
const char* nombre(Operacion op) {
  switch (op) {
    case Operacion::autentica:
      return "Autentica";
    case Operacion::solicita_emitidos:
      return "SolicitaDescargaEmitidos";
    case Operacion::solicita_recibidos:
      return "SolicitaDescargaRecibidos";
    case Operacion::verifica:
      return "VerificaSolicitudDescarga";
    case Operacion::descarga:
      return "Descargar";
    default:
      return "desconocida";
  }
}

}  // namespace

FakeSatDownload::FakeSatDownload(const TestCa& ca) : server_(LocalServer::https(ca)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    // The optional keeps a missing Authorization header apart from an empty one. handle reports
    // the first as absent and the second as malformed.
    std::optional<std::string> auth;
    if (req.has_header("Authorization")) auth = req.get_header_value("Authorization");
    Reply r = handle(req.path, req.get_header_value("SOAPAction"), req.get_header_value("Content-Type"), auth,
                     req.body);
    res.status = r.status;
    // A fixed-length provider: the server library would otherwise compress every text answer, which
    // for a package of megabytes costs far more time than SAT ever takes.
    auto body = std::make_shared<std::string>(std::move(r.body));
    // The shared_ptr keeps the body alive as long as the provider lambda, which the server calls
    // after this handler has returned. Each call copies from offset up to the requested length or
    // the end, whichever comes first.
    res.set_content_provider(body->size(), "text/xml; charset=utf-8",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               sink.write(body->data() + offset, std::min(length, body->size() - offset));
                               return true;
                             });
  };
  // The same handler serves every path, so handle, not the server's routing, decides the operation
  // from path and SOAPAction.
  for (const auto& ruta : RUTAS) server_->server().Post(ruta.path, handler);
  // Starts only once all routes exist, so no request can arrive before its handler.
  server_->start();
}

FakeSatDownload::~FakeSatDownload() = default;

std::string FakeSatDownload::base_url() const { return server_->base_url(); }

void FakeSatDownload::set_solicitud(std::optional<std::string> id, std::string cod_estatus,
                                    std::string mensaje) {
  // With no id, accepted Solicita answers carry no IdSolicitud; the code and message are sent as
  // given only when a request is accepted.
  std::lock_guard lock(mutex_);
  id_solicitud_ = std::move(id);
  cod_estatus_solicitud_ = std::move(cod_estatus);
  mensaje_solicitud_ = std::move(mensaje);
}

void FakeSatDownload::script_verificaciones(std::vector<Verificacion> answers) {
  std::lock_guard lock(mutex_);
  verificaciones_ = std::move(answers);
  // Resets the counter so a new script starts from its first answer.
  verificaciones_dadas_ = 0;
}

void FakeSatDownload::set_paquete(const std::string& id, const std::string& bytes) {
  // The bytes are Base64-encoded here, while set_paquete_b64 stores its text unchanged.
  set_paquete_b64(id, codec::b64encode(bytes));
}

void FakeSatDownload::set_paquete_b64(const std::string& id, std::string b64) {
  std::lock_guard lock(mutex_);
  paquetes_b64_[id] = std::move(b64);
}

void FakeSatDownload::set_cabecera_respuesta(bool present) {
  std::lock_guard lock(mutex_);
  // When false, Descargar answers carry no h:respuesta header, so their status code is not sent at
  // all.
  cabecera_respuesta_ = present;
}

void FakeSatDownload::responder_crudo(Operacion op, RespuestaCruda answer) {
  std::lock_guard lock(mutex_);
  // Raw answers queue per operation and are used first in, first out, one for each request that
  // passes the checks.
  crudas_[op].push_back(std::move(answer));
}

void FakeSatDownload::set_clock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(mutex_);
  // Drives token expiry and the Timestamp check; when empty, handle uses the system clock.
  clock_ = std::move(clock);
}

void FakeSatDownload::set_token_life(std::chrono::seconds life) {
  std::lock_guard lock(mutex_);
  token_life_ = life;
}

std::vector<SatDownloadRequest> FakeSatDownload::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so callers can read it while the server keeps recording.
  return requests_;
}

int FakeSatDownload::count(Operacion op) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : requests_)
    if (r.operacion == op) ++n;
  return n;
}

std::vector<std::string> FakeSatDownload::rechazos() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Lists only refused requests, each as the operation's name, a colon and the reason.
  for (const auto& r : requests_)
    if (!r.rechazo.empty()) out.push_back(std::string(nombre(r.operacion)) + ": " + r.rechazo);
  return out;
}

std::vector<std::string> FakeSatDownload::tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

FakeSatDownload::Reply FakeSatDownload::handle(const std::string& path, const std::string& soap_action,
                                               const std::string& content_type,
                                               const std::optional<std::string>& authorization,
                                               const std::string& body) {
  // The lock is held for the whole request, so requests are handled one at a time and the scripts
  // advance in arrival order.
  std::lock_guard lock(mutex_);
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  SatDownloadRequest rec;
  rec.path = path;
  rec.soap_action = soap_action;
  rec.content_type = content_type;
  rec.authorization = authorization;
  rec.body = body;

  const Ruta* ruta = nullptr;
  for (const auto& r : RUTAS)
    if (path == r.path && soap_action == r.action) ruta = &r;
  // refuse moves rec into requests_, so it must be the last use of rec on its path; every return
  // path records the request exactly once.
  auto refuse = [&](const std::string& reason, Reply reply) {
    rec.rechazo = reason;
    requests_.push_back(std::move(rec));
    return reply;
  };
  // An unknown path, or a SOAPAction that belongs to another path, gets an HTTP 500 SOAP fault.
  if (!ruta) {
    return refuse("SOAPAction " + soap_action + " no corresponde a " + path,
                  {500, fault("ActionNotSupported", "The message with Action '" + soap_action +
                                                        "' cannot be processed at the receiver.")});
  }
  rec.operacion = ruta->op;
  if (content_type != CONTENT_TYPE) {
    return refuse("Content-type " + content_type,
                  {415, "Cannot process the message because the content type '" + content_type +
                            "' was not the expected type."});
  }

  xml::ParseOptions po;
  po.doctype = xml::Doctype::refuse;
  po.huge = true;
  xml::Document doc;
  try {
    doc = xml::parse(body, po);
  } catch (const std::exception& e) {
    // An unparsable body gets 400 with a plain text body rather than a SOAP fault.
    return refuse(std::string("XML mal formado: ") + e.what(), {400, "Bad Request"});
  }
  // The operation must be the first element inside Body, in its route's namespace.
  xmlNode* op = primer_elemento(hijo(const_cast<xmlNode*>(doc.root()), "Body", NS_S));
  const char* ns_op = ruta->op == Operacion::autentica ? NS_AUTH : NS_DES;
  if (!es(op, ruta->elemento, ns_op)) {
    return refuse("el cuerpo no lleva la operación " + std::string(ruta->elemento),
                  {500, fault("a:DeserializationFailed", "Operación no válida")});
  }

  if (ruta->op == Operacion::autentica) {
    // An Authorization header on Autentica is recorded as a rejection but does not stop the token
    // from being issued, unless the security check replaces the reason.
    if (authorization) rec.rechazo = "Autentica con encabezado Authorization";
    try {
      revisa_autentica(doc, now);
    } catch (const std::exception& e) {
      return refuse(e.what(), {500, fault("a:InvalidSecurity",
                                          "An error occurred when verifying security for the message.")});
    }
    // A queued raw answer replaces the token only after the security check has passed, so a broken
    // header still gets the InvalidSecurity fault; no token is issued when a raw answer is used.
    if (auto it = crudas_.find(ruta->op); it != crudas_.end() && !it->second.empty()) {
      auto cruda = it->second.front();
      it->second.erase(it->second.begin());
      requests_.push_back(std::move(rec));
      return {cruda.status, cruda.body};
    }
    const std::string token = nuevo_token();
    secrets::add(token, "token SAT");
    tokens_.push_back(token);
    // Each token expires token_life_ after the clock's now at the moment of issue.
    token_expira_[token] = now + token_life_;
    requests_.push_back(std::move(rec));
    return {200, envelope("", std::string("<AutenticaResponse xmlns=\"") + NS_AUTH + "\"><AutenticaResult>" +
                                  token + "</AutenticaResult></AutenticaResponse>")};
  }

  // Descargar wraps its fields in peticionDescarga and the other operations in solicitud; the
  // attributes are recorded for building the answers and for tests.
  const char* solicitud = ruta->op == Operacion::descarga ? "peticionDescarga" : "solicitud";
  if (xmlNode* req = hijo(op, solicitud, NS_DES)) {
    for (xmlAttr* a = req->properties; a; a = a->next) {
      rec.atributos[reinterpret_cast<const char*>(a->name)] =
          prop(req, reinterpret_cast<const char*>(a->name));
    }
    if (xmlNode* receptores = hijo(req, "RfcReceptores", NS_DES))
      rec.rfc_receptor_elemento = texto(hijo(receptores, "RfcReceptor", NS_DES));
  }

  // The token: one this fake issued, not yet expired. SAT answers with code 300 in the operation's
  // own shape.
  std::string motivo_token;
  // The whole header must be exactly WRAP access_token="..." with the token in quotes; anything
  // else counts as malformed.
  static const std::regex wrap(R"(WRAP access_token="([^"]*)\")");
  std::smatch m;
  if (!authorization) {
    motivo_token = "sin encabezado Authorization";
  } else if (!std::regex_match(*authorization, m, wrap)) {
    motivo_token = "Authorization mal formado: " + *authorization;
  } else if (auto it = token_expira_.find(m[1].str()); it == token_expira_.end()) {
    motivo_token = "token desconocido";
  } else if (now >= it->second) {
    motivo_token = "token vencido";
  }
  std::string motivo_firma;
  // The signature is always checked, but a token problem takes precedence: code 300 wins over 302,
  // and its reason is the one recorded.
  try {
    revisa_peticion(body, ruta->elemento, solicitud);
  } catch (const std::exception& e) {
    motivo_firma = e.what();
  }
  std::string cod = "5000", mensaje = "Solicitud Aceptada";
  if (!motivo_token.empty()) {
    rec.rechazo = motivo_token;
    cod = "300";
    mensaje = "Usuario No Válido";
  } else if (!motivo_firma.empty()) {
    rec.rechazo = motivo_firma;
    cod = "302";
    mensaje = "Sello Mal Formado";
  }
  const auto atributo = [&rec](const char* name) {
    auto it = rec.atributos.find(name);
    return it == rec.atributos.end() ? std::string() : it->second;
  };
  const bool metadatos = atributo("TipoSolicitud") == "Metadata";
  // Received XML only while vigente (a request that leaves the state out is let through, as the
  // clients' own tests send it).
  const bool con_estado = rec.atributos.count("EstadoComprobante") > 0;
  // Checked only when no token or signature reason is set, so 300 and 302 win over 301; Metadata
  // requests are never held to this rule.
  if (rec.rechazo.empty() && ruta->op == Operacion::solicita_recibidos && !metadatos && con_estado &&
      atributo("EstadoComprobante") != "Vigente") {
    rec.rechazo = "recibidos de XML sin EstadoComprobante Vigente";
    cod = "301";
    mensaje = "Solicitud Inválida: para CFDI recibidos solo se permite EstadoComprobante Vigente";
  }
  const bool aceptada = rec.rechazo.empty();

  // Only accepted requests consume raw answers, so a refused request leaves the queue for the next
  // one.
  if (auto it = crudas_.find(ruta->op); aceptada && it != crudas_.end() && !it->second.empty()) {
    auto cruda = it->second.front();
    it->second.erase(it->second.begin());
    requests_.push_back(std::move(rec));
    return {cruda.status, cruda.body};
  }

  const std::string ns_attr = std::string(" xmlns=\"") + NS_DES + "\"";
  std::string answer;
  switch (ruta->op) {
    case Operacion::solicita_emitidos:
    case Operacion::solicita_recibidos: {
      const std::string el = ruta->elemento;
      // Metadata requests take their id, code and message from the metadata fields, and XML
      // requests take them from set_solicitud.
      const auto& id = metadatos ? id_metadatos_ : id_solicitud_;
      std::string attrs;
      // IdSolicitud appears only with an accepted request and a scripted id; a refused request
      // carries the refusal code and message instead of the scripted ones.
      if (aceptada && id) attrs += " IdSolicitud=\"" + esc(*id) + "\"";
      const std::string& cod_dado = metadatos ? cod_estatus_metadatos_ : cod_estatus_solicitud_;
      const std::string& mensaje_dado = metadatos ? mensaje_metadatos_ : mensaje_solicitud_;
      attrs += " CodEstatus=\"" + (aceptada ? cod_dado : cod) + "\" Mensaje=\"" +
               esc(aceptada ? mensaje_dado : mensaje) + "\"";
      answer = envelope(
          "", "<" + el + "Response" + ns_attr + "><" + el + "Result" + attrs + "/></" + el + "Response>");
      break;
    }
    case Operacion::verifica: {
      std::string attrs, hijos;
      if (aceptada) {
        // A verification uses the metadata script only when its IdSolicitud equals the metadata
        // id; every other id, unknown ones included, advances the XML script.
        const bool de_metadatos = id_metadatos_ && atributo("IdSolicitud") == *id_metadatos_;
        auto& guion = de_metadatos ? verificaciones_metadatos_ : verificaciones_;
        auto& dadas = de_metadatos ? verificaciones_metadatos_dadas_ : verificaciones_dadas_;
        // Once the script runs out, its last answer repeats: with two scripted answers, the third
        // and later calls get index min(2, 1) = 1.
        const Verificacion& v = guion[std::min(dadas, guion.size() - 1)];
        ++dadas;
        attrs = " CodEstatus=\"" + v.cod_estatus + "\"";
        if (v.estado) attrs += " EstadoSolicitud=\"" + *v.estado + "\"";
        attrs += " CodigoEstadoSolicitud=\"" + v.codigo_estado_solicitud + "\"";
        if (v.numero_cfdis) attrs += " NumeroCFDIs=\"" + *v.numero_cfdis + "\"";
        attrs += " Mensaje=\"" + esc(v.mensaje) + "\"";
        // Each package id becomes its own IdsPaquetes element inside the result.
        for (const auto& p : v.paquetes) hijos += "<IdsPaquetes>" + esc(p) + "</IdsPaquetes>";
      } else {
        attrs = " CodEstatus=\"" + cod + "\" Mensaje=\"" + esc(mensaje) + "\"";
      }
      answer = envelope("", "<VerificaSolicitudDescargaResponse" + ns_attr +
                                "><VerificaSolicitudDescargaResult" + attrs + ">" + hijos +
                                "</VerificaSolicitudDescargaResult></VerificaSolicitudDescargaResponse>");
      break;
    }
    case Operacion::descarga: {
      std::string paquete;
      if (aceptada) {
        // An IdPaquete never set, or a missing attribute read as empty, gives 5004 and an empty
        // Paquete element.
        auto it = paquetes_b64_.find(rec.atributos["IdPaquete"]);
        if (it == paquetes_b64_.end()) {
          cod = "5004";
          mensaje = "No se encontró la información";
        } else {
          paquete = it->second;
        }
      }
      // Descargar's status code travels only in this header, and the answer is HTTP 200 even for
      // 5004 or a refused token.
      const std::string header = cabecera_respuesta_
                                     ? std::string("<s:Header><h:respuesta CodEstatus=\"") + cod +
                                           "\" Mensaje=\"" + esc(mensaje) + "\" xmlns:h=\"" + NS_DES + "\"" +
                                           ns_attr + NS_DECL + "/></s:Header>"
                                     : std::string();
      answer = envelope(header, "<RespuestaDescargaMasivaTercerosSalida" + ns_attr + "><Paquete>" + paquete +
                                    "</Paquete></RespuestaDescargaMasivaTercerosSalida>");
      break;
    }
    default:
      break;
  }
  // Every answer built here is HTTP 200; refusals at this stage show up only in CodEstatus.
  requests_.push_back(std::move(rec));
  return {200, answer};
}

}  // namespace orvanta::test
