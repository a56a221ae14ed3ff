/*
 * Obtains a SAT authentication token. sobre_firmado fills the autenticacion.xml template with the
 * two time stamps and the FIEL certificate. It then digests the exclusively canonicalized
 * Timestamp with SHA-1 and signs the canonical SignedInfo that holds that digest. obtener_token
 * posts the envelope with the client options' timeouts, rate and size limits, and leer_token
 * extracts the token from the answer. A SOAP fault, or any other answer, becomes a SatError.
 */
#include "app/core/sat/autenticacion.h"

#include "app/core/base/errors.h"
#include "app/core/base/http.h"
#include "app/core/base/text.h"
#include "app/core/base/utf8.h"
#include "app/core/base/xml.h"

namespace orvanta::autenticacion {
namespace {

// Bounds how much of an answer body is quoted in an error message.
constexpr std::size_t ANSWER_PREVIEW = 500;
constexpr const char* TIMESTAMP = "s:Header/o:Security/u:Timestamp";

// A path missing from the template throws at once instead of leaving a field unfilled.
webservice::Element element(const xml::Document& doc, std::string_view path) {
  auto* e = webservice::soap::find_path(doc.root(), path, webservice::NSMAP_INTERNAL.data(),
                                        webservice::NSMAP_INTERNAL.size());
  if (!e) throw ValueError("Element not found: " + std::string(path));
  return e;
}

// The answer's result, looked up with the authentication namespace as `a`.
constexpr webservice::Prefix ANSWER_NS[] = {{"s", webservice::NS_SOAP}, {"a", webservice::NS_AUTENTICACION}};

}  // namespace

namespace detail {

std::string sello(timeutil::TimePoint t) { return timeutil::format_utc(t, timeutil::UtcForm::zulu_micros); }

std::string sobre_firmado(const fiel::FIEL& fiel, timeutil::TimePoint created, timeutil::TimePoint expires) {
  xml::Document doc = webservice::soap::load_template("autenticacion.xml", true);
  webservice::soap::set_text(element(doc, std::string(TIMESTAMP) + "/u:Created"), sello(created));
  webservice::soap::set_text(element(doc, std::string(TIMESTAMP) + "/u:Expires"), sello(expires));
  webservice::soap::set_text(element(doc, "s:Header/o:Security/o:BinarySecurityToken"),
                             fiel.certificate_b64());
  // Order matters: the digest is taken after Created and Expires are set, and SignedInfo is
  // canonicalized only after its DigestValue is written, because the signature must cover that
  // digest.
  const std::string digest = fiel::FIEL::digest_sha1_b64(xml::c14n_exclusive(element(doc, TIMESTAMP)));
  webservice::soap::set_text(element(doc, "s:Header/o:Security/Signature/SignedInfo/Reference/DigestValue"),
                             digest);
  const std::string signed_info =
      xml::c14n_exclusive(element(doc, "s:Header/o:Security/Signature/SignedInfo"));
  webservice::soap::set_text(element(doc, "s:Header/o:Security/Signature/SignatureValue"),
                             fiel.sign_b64(signed_info));
  return webservice::soap::serialize_standalone(doc);
}

std::string leer_token(const std::string& body) {
  const std::string preview = utf8::prefix(body, ANSWER_PREVIEW);
  xml::ParseOptions options;
  // Any DOCTYPE in the answer makes parsing fail.
  options.doctype = xml::Doctype::refuse;
  xml::Document doc;
  try {
    // A parse failure is rethrown as SatError with the start of the body attached.
    doc = xml::parse(body, options);
  } catch (const Error& e) {
    throw SatError(std::string("Error parsing SAT response: ") + e.what() + "\n" + preview);
  }
  // The result is looked for before any fault. A token that is only whitespace is refused once
  // trimmed.
  if (xml::Node result = webservice::soap::find_path(
          doc.root(), "s:Body/a:AutenticaResponse/a:AutenticaResult", ANSWER_NS, 2)) {
    std::string token = text::trim(xml::own_text(result));
    if (token.empty()) throw SatError("SAT devolvió un token vacío");
    return token;
  }
  // A fault without a faultstring falls through to the unexpected-answer error.
  if (xml::Node fault = webservice::soap::find_path(doc.root(), "s:Body/s:Fault", ANSWER_NS, 2)) {
    if (xml::Node c = xml::local_child(fault, "faultstring"))
      throw SatError("SAT Fault: " + xml::own_text(c));
  }
  throw SatError("Unexpected SAT response: " + preview);
}

}  // namespace detail

Autenticacion::Autenticacion(const fiel::FIEL& fiel, webservice::ClientOptions options)
    : fiel_(fiel), options_(std::move(options)) {}

std::string Autenticacion::obtener_token(int seconds) {
  const auto created = timeutil::now();
  // Expiry is measured from a second reading of the clock, taken just after the creation stamp.
  const auto expires = timeutil::now() + std::chrono::seconds(seconds);

  http::Request req;
  req.url = webservice::rebase_url(SOAP_URL, options_.sat_base);
  req.body = detail::sobre_firmado(fiel_, created, expires);
  req.headers = {
      {"Content-type", "text/xml;charset=\"utf-8\""},
      {"Accept", "text/xml"},
      {"Cache-Control", "no-cache"},
      {"SOAPAction", SOAP_ACTION},
  };
  req.timeout = options_.timeout;
  // The connect timeout is the overall timeout capped at ten seconds: 5 s stays 5 s, and 60 s
  // becomes 10 s.
  req.connect_timeout = std::min<std::chrono::milliseconds>(options_.timeout, std::chrono::seconds(10));
  req.ca_file = options_.ca_file;
  req.min_rate_bytes = options_.velocidad_minima;
  req.min_rate_window = options_.ventana_velocidad;
  req.max_body_bytes = webservice::MAX_ANSWER_BYTES;
  const http::Response res = http::post(req);

  // Any status other than 200 is reported as an HTTP error without parsing the body, even when it
  // carries a SOAP fault.
  if (res.status != 200) {
    throw SatError("SAT HTTP error " + std::to_string(res.status) + ": " +
                   utf8::prefix(res.body, ANSWER_PREVIEW));
  }
  return detail::leer_token(res.body);
}

}  // namespace orvanta::autenticacion
