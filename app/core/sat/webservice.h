#pragma once

// The signed SOAP client of SAT's mass-download services: a request starts from a built-in template,
// gets its arguments as attributes of its request element, is signed with the requester's e.firma
// (XML-Signature over the operation element, appended to the request element) and is posted with the
// token of the authentication service. The answer's result element comes back, or an error that
// carries SAT's own words. One object builds one request at a time; it is not for two threads.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/base/xml.h"
#include "app/core/sat/fiel.h"

namespace orvanta::webservice {

inline constexpr const char* NS_SOAP = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* NS_WSSE =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* NS_WSU =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr const char* NS_DESCARGA = "http://DescargaMasivaTerceros.sat.gob.mx";
inline constexpr const char* NS_AUTENTICACION = "http://DescargaMasivaTerceros.gob.mx";
inline constexpr const char* NS_DSIG = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* NS_XSI = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* NS_XSD = "http://www.w3.org/2001/XMLSchema";

// SAT's two hosts: requests (authentication, download requests, status) and packages.
inline constexpr const char* REQUEST_HOST = "https://cfdidescargamasivasolicitud.clouda.sat.gob.mx";
inline constexpr const char* PACKAGE_HOST = "https://cfdidescargamasiva.clouda.sat.gob.mx";

// A namespace prefix of the element paths; "" is a step written without prefix.
struct Prefix {
  std::string_view prefix;
  std::string_view uri;
};

// For paths inside the request being built.
inline constexpr std::array<Prefix, 5> NSMAP_INTERNAL{{
    {"s", NS_SOAP},
    {"o", NS_WSSE},
    {"u", NS_WSU},
    {"des", NS_DESCARGA},
    {"", NS_DSIG},
}};

// For paths inside SAT's answers: a step without prefix is in the mass-download namespace.
inline constexpr std::array<Prefix, 7> NSMAP_EXTERNAL{{
    {"", NS_DESCARGA},
    {"s", NS_SOAP},
    {"u", NS_WSU},
    {"o", NS_WSSE},
    {"h", NS_DESCARGA},
    {"xsi", NS_XSI},
    {"xsd", NS_XSD},
}};

// An answer larger than this is refused before it is read. Packages get their own, larger limit.
inline constexpr std::uint64_t MAX_ANSWER_BYTES = 16ull * 1024 * 1024;

// The slowest answer accepted, and over how long it is measured.
inline constexpr std::uint64_t VELOCIDAD_MINIMA = 1024;
inline constexpr std::chrono::milliseconds VENTANA_VELOCIDAD{60000};

// How a client reaches SAT. TLS is always verified: against the system's authorities, or against
// `ca_file` when a trial or a test points the client at a local stand-in with `sat_base`.
struct ClientOptions {
  // Replaces scheme, host and port of the client's URLs; their paths stay.
  std::optional<std::string> sat_base;
  std::optional<std::filesystem::path> ca_file;
  std::chrono::seconds timeout{30};
  // An exchange whose answer arrives slower than this many bytes a second over a whole window is given
  // up: a package that trickles would otherwise hold the run for the half hour a package may take.
  // Tests shorten the window.
  std::uint64_t velocidad_minima = VELOCIDAD_MINIMA;
  std::chrono::milliseconds ventana_velocidad = VENTANA_VELOCIDAD;
};

// `url` with scheme, host and port taken from `base` (its path, if any, is ignored), or `url`
// unchanged when there is no base. ValueError for a base that is not an http(s) address.
std::string rebase_url(const std::string& url, const std::optional<std::string>& base);

// A mutable element of the request document.
using Element = _xmlNode*;

// The value of one request argument: absent (writes nothing), a text (an attribute), or a list of
// texts (only for RfcReceptores: its first item becomes element text).
using ArgValue = std::variant<std::monostate, std::string, std::vector<std::string>>;
using Arguments = std::vector<std::pair<std::string, ArgValue>>;

// SAT's answer: the parsed document, and its result element inside it.
struct Respuesta {
  xml::Document documento;
  xml::Node resultado = nullptr;
};

class SATWebServiceClient {
 public:
  explicit SATWebServiceClient(const fiel::FIEL& fiel, ClientOptions options = {});
  virtual ~SATWebServiceClient();
  SATWebServiceClient(const SATWebServiceClient&) = delete;
  SATWebServiceClient& operator=(const SATWebServiceClient&) = delete;

  // Loads a built-in template, white-space-only text dropped; it becomes the request document.
  Element load_xml(std::string_view xml_name);
  // The first element at `xpath` (NSMAP_INTERNAL) below the document's root.
  // ValueError "Element not found: {xpath}".
  Element get_element(std::string_view xpath) const;
  // The first element at `xpath` (NSMAP_EXTERNAL) below `element`, or nullptr.
  static xml::Node get_element_external(xml::Node element, std::string_view xpath);
  void set_text(std::string_view xpath, std::string_view text);
  // Exclusive XML canonicalisation 1.0 of the element, comments kept.
  static std::string element_to_bytes(xml::Node element);
  // Signs the operation element (the parent of the request element) and appends the signature to
  // the request element.
  void sign_request(std::string_view solicitud_xpath);
  void set_request_arguments(std::string_view solicitud_xpath, const Arguments& arguments);
  // Writes the arguments and signs (when arguments are given), posts the document and returns the
  // result element of the answer. Errors (SatError unless noted):
  //   "SAT HTTP error: {transport's message}"
  //   "SAT HTTP error {status}: {first 500 characters of the body}"
  //   "Error parsing SAT response: {parser's message}\n{first 500 characters}"
  //   "SAT Fault: {faultstring}"
  //   "Result not found at {result_xpath}\n{first 500 characters}"
  Respuesta make_request(std::string_view soap_action, const std::string& soap_url,
                         std::string_view result_xpath, const std::string& token,
                         const std::optional<Arguments>& arguments,
                         std::uint64_t max_answer_bytes = MAX_ANSWER_BYTES);

  // The request document being built (nullptr before a template is loaded).
  Element element_root() const;
  // The path of the request element of the operation being sent.
  std::string solicitud_xpath;

 protected:
  const fiel::FIEL& fiel_;
  ClientOptions options_;
  std::string url(const std::string& default_url) const { return rebase_url(default_url, options_.sat_base); }

 private:
  xml::Document doc_;
};

// The SOAP toolkit every SAT client of this folder builds its requests and reads its answers with.
namespace soap {

// The first element below `root` (root excluded) that matches the path's steps ("p:name/p:name"),
// prefixes resolved in `nsmap`; a leading ".//" searches at any depth. nullptr when none.
_xmlNode* find_path(const _xmlNode* root, std::string_view path, const Prefix* nsmap, std::size_t nsmap_size);

// Parses a built-in template. `drop_blanks` removes white-space-only text.
xml::Document load_template(std::string_view name, bool drop_blanks);

// Sets an element's text, escaping what must be escaped.
void set_text(_xmlNode* element, std::string_view text);

// The document as sent: UTF-8 with the declaration version 1.0, encoding UTF-8, standalone yes.
std::string serialize_standalone(const xml::Document& doc);

// An answer's body read as make_request reads it, with the same errors (its last three), and nothing
// logged.
Respuesta leer_respuesta(std::string body, std::string_view result_xpath);

}  // namespace soap

}  // namespace orvanta::webservice
