/*
 * Shared machinery for SAT's signed SOAP services. A client loads a request template, fills the
 * arguments into its solicitud element, signs it with the FIEL and posts it; it then parses the
 * answer and finds the result element. Paths into both documents go through a small matcher that
 * splits a prefix-qualified path into steps and compares local names and namespace URIs. The
 * template in doc_ is the client's state: load_xml must come first, solicitud_xpath must point
 * into it, and make_request changes it in place. Network, HTTP and parse failures become SatError,
 * logged with key=value fields describing the exchange.
 */
#include "app/core/sat/webservice.h"

#include <libxml/tree.h>

#include <cstring>
#include <exception>
#include <memory>

#include "app/core/base/errors.h"
#include "app/core/base/http.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"
#include "app/core/base/utf8.h"
#include "app/core/sat/xml_templates.h"

namespace orvanta::webservice {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.sat.webservice");
  return l;
}

// How much of a refused answer the error shows.
constexpr std::size_t ANSWER_PREVIEW = 500;

// Converts between char and libxml's unsigned xmlChar.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

std::string_view sv(const xmlChar* s) {
  // A null libxml string reads as empty.
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool step_matches(const xmlNode* n, std::string_view local, std::string_view uri) {
  // Non-elements never match. An element without a namespace has uri "", so it matches only a step
  // whose prefix maps to "".
  if (!n || n->type != XML_ELEMENT_NODE || sv(n->name) != local) return false;
  std::string_view ns = n->ns ? sv(n->ns->href) : std::string_view();
  return ns == uri;
}

struct Step {
  std::string_view local;
  std::string_view uri;
};

// Splits on '/' and resolves each prefix through nsmap. The returned views point into path and
// nsmap, which must outlive the steps.
std::vector<Step> parse_steps(std::string_view path, const Prefix* nsmap, std::size_t nsmap_size) {
  std::vector<Step> steps;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Empty steps are dropped, so a//b reads as a/b and a trailing slash is ignored.
    if (step.empty()) continue;
    // A step without a colon has the empty prefix, which must be in nsmap too.
    std::string_view prefix, local = step;
    if (auto colon = step.find(':'); colon != std::string_view::npos) {
      prefix = step.substr(0, colon);
      local = step.substr(colon + 1);
    }
    std::string_view uri;
    bool known = false;
    for (std::size_t i = 0; i < nsmap_size; ++i) {
      if (nsmap[i].prefix == prefix) {
        uri = nsmap[i].uri;
        known = true;
        break;
      }
    }
    // An unknown prefix is a ValueError rather than a step that could never match.
    if (!known)
      throw ValueError("Prefijo de espacio de nombres desconocido en la ruta: " + std::string(step));
    steps.push_back({local, uri});
  }
  return steps;
}

// The first element in document order below `parent` that matches steps[i..].
xmlNode* match_from(const xmlNode* parent, const std::vector<Step>& steps, std::size_t i) {
  // Matching starts at parent's children, not at parent: s:Body/s:Fault from the Envelope finds
  // its Body child, then the Fault inside that Body.
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (!step_matches(c, steps[i].local, steps[i].uri)) continue;
    if (i + 1 == steps.size()) return c;
    // A matching child whose subtree fails the remaining steps does not end the search; later
    // siblings are still tried.
    if (xmlNode* found = match_from(c, steps, i + 1)) return found;
  }
  return nullptr;
}

xmlNode* match_anywhere(const xmlNode* parent, const std::vector<Step>& steps) {
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    // Any descendant may start a match; if one fails, its own subtree is searched next.
    if (step_matches(c, steps[0].local, steps[0].uri)) {
      if (steps.size() == 1) return c;
      if (xmlNode* found = match_from(c, steps, 1)) return found;
    }
    if (xmlNode* found = match_anywhere(c, steps)) return found;
  }
  return nullptr;
}

// A value as it stands in a key=value field: quoted when it holds blanks or quotes.
std::string field_value(std::string_view v) {
  // An empty value is quoted too and shows as "".
  bool plain = !v.empty();
  for (char c : v)
    if (c == ' ' || c == '"' || c == '\n' || c == '\t' || c == '=') plain = false;
  if (plain) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    // Backslashes are doubled only inside quotes; a plain value keeps them as they are.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      // A newline is written as \n so the entry stays on one log line; a tab is kept as it is.
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

struct Fields {
  std::vector<std::pair<std::string, std::string>> items;
  void add(std::string key, std::string_view value) {
    items.emplace_back(std::move(key), field_value(value));
  }
  std::string line(std::string_view message) const {
    std::string out(message);
    // Fields follow the message in the order they were added, each as key=value after a space.
    for (const auto& [k, v] : items) out += " " + k + "=" + v;
    return out;
  }
};

std::string optional_attr(xml::Node e, const char* name) {
  auto v = xml::find_attr(e, name);
  // An absent attribute becomes "", which field_value logs as "".
  return v ? *v : std::string();
}

// SAT's answer read into its tree and result element; `fields`, when given, describe the exchange in
// the log lines of its failures.
Respuesta leer(std::string body, std::string_view result_xpath, const Fields* fields) {
  // A package is one text node of many megabytes: huge documents allowed. SAT sends no DTD; one in an
  // answer could only declare entities.
  xml::ParseOptions options;
  options.doctype = xml::Doctype::refuse;
  options.huge = true;
  Respuesta out;
  // Taken before the body is cleared, so errors after parsing can still show the start of the
  // answer.
  const std::string preview = utf8::prefix(body, ANSWER_PREVIEW);
  try {
    out.documento = xml::parse(body, options);
  } catch (const Error& e) {
    if (fields) log::exception(logger(), fields->line("SAT XML parse error"), e);
    throw SatError(std::string("Error parsing SAT response: ") + e.what() + "\n" + preview);
  }
  // The tree holds what is needed; the text of a large package is not kept twice.
  body.clear();
  // clear alone keeps the capacity; shrink_to_fit asks for it to be released.
  body.shrink_to_fit();

  xml::Node root = out.documento.root();
  // The Fault is checked before the result, because a fault answer has no result element and would
  // otherwise report only "Result not found".
  if (xml::Node fault =
          soap::find_path(root, "s:Body/s:Fault", NSMAP_EXTERNAL.data(), NSMAP_EXTERNAL.size())) {
    for (xml::Node c = fault->children; c; c = c->next) {
      // Only a faultstring without a namespace counts, and an empty one still throws. A Fault
      // without one falls through to the result lookup.
      if (c->type == XML_ELEMENT_NODE && !c->ns && sv(c->name) == "faultstring") {
        const std::string faultstring = xml::own_text(c);
        if (fields) logger()->error(fields->line("SAT SOAP Fault: " + faultstring));
        throw SatError("SAT Fault: " + faultstring);
      }
    }
  }

  // get_element_external gives null instead of throwing, so the check below decides.
  out.resultado = SATWebServiceClient::get_element_external(root, result_xpath);
  if (!out.resultado) {
    if (fields) logger()->error(fields->line("SAT result element not found"));
    throw SatError("Result not found at " + std::string(result_xpath) + "\n" + preview);
  }
  return out;
}

}  // namespace

std::string rebase_url(const std::string& url, const std::optional<std::string>& base) {
  // With no base, the url is used unchanged.
  if (!base) return url;
  const std::string& b = *base;
  if (!text::starts_with_ignoring_case(b, "https://")) {
    throw ValueError("La dirección de los servicios del SAT debe usar HTTPS: " + b);
  }
  auto authority_end = [](const std::string& u) {
    auto scheme = u.find("://");
    auto slash = u.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? u.size() : slash;
  };
  // Checked after the scheme: a base of just the scheme has no host.
  if (b.size() <= std::strlen("https://")) throw ValueError("Dirección de los servicios del SAT vacía: " + b);
  // The scheme and host part of base replaces that part of url, and url's path follows; any path
  // the base carries is dropped.
  return b.substr(0, authority_end(b)) + url.substr(authority_end(url));
}

namespace soap {

_xmlNode* find_path(const _xmlNode* root, std::string_view path, const Prefix* nsmap,
                    std::size_t nsmap_size) {
  if (!root) return nullptr;
  bool anywhere = false;
  // .// lets the match start at any depth below root. ./ and a path with no prefix both start at
  // root's children.
  if (path.starts_with(".//")) {
    anywhere = true;
    path.remove_prefix(3);
  } else if (path.starts_with("./")) {
    path.remove_prefix(2);
  }
  const auto steps = parse_steps(path, nsmap, nsmap_size);
  // An empty path yields root itself.
  if (steps.empty()) return const_cast<_xmlNode*>(root);
  return anywhere ? match_anywhere(root, steps) : match_from(root, steps, 0);
}

xml::Document load_template(std::string_view name, bool drop_blanks) {
  xml::ParseOptions options;
  options.doctype = xml::Doctype::refuse;
  options.drop_blanks = drop_blanks;
  return xml::parse(xml_templates::get(name), options);
}

void set_text(_xmlNode* element, std::string_view text) {
  // xmlNodeSetContent would read '&' and '<' as markup; a text child holds the characters as they are.
  while (element->children) {
    xmlNode* c = element->children;
    xmlUnlinkNode(c);
    xmlFreeNode(c);
  }
  xmlNode* t = xmlNewDocTextLen(element->doc, reinterpret_cast<const xmlChar*>(text.data()),
                                static_cast<int>(text.size()));
  if (!t) throw std::bad_alloc();
  xmlAddChild(element, t);
}

Respuesta leer_respuesta(std::string body, std::string_view result_xpath) {
  return leer(std::move(body), result_xpath, nullptr);
}

std::string serialize_standalone(const xml::Document& doc) {
  // The standalone flag is set on the document itself, so the declaration libxml writes says
  // standalone="yes"; the flag stays set afterwards.
  doc.get()->standalone = 1;
  return xml::serialize(doc);
}

}  // namespace soap

SATWebServiceClient::SATWebServiceClient(const fiel::FIEL& fiel, ClientOptions options)
    : fiel_(fiel), options_(std::move(options)) {}

SATWebServiceClient::~SATWebServiceClient() = default;

Element SATWebServiceClient::element_root() const {
  // Null before any template is loaded; find_path then returns null, and get_element throws.
  return doc_ ? const_cast<Element>(doc_.root()) : nullptr;
}

Element SATWebServiceClient::load_xml(std::string_view xml_name) {
  // Replaces any previous document and drops blank text nodes.
  doc_ = soap::load_template(xml_name, true);
  return element_root();
}

Element SATWebServiceClient::get_element(std::string_view xpath) const {
  Element found = soap::find_path(element_root(), xpath, NSMAP_INTERNAL.data(), NSMAP_INTERNAL.size());
  // Unlike get_element_external, a missing element here is an error.
  if (!found) throw ValueError("Element not found: " + std::string(xpath));
  return found;
}

xml::Node SATWebServiceClient::get_element_external(xml::Node element, std::string_view xpath) {
  return soap::find_path(element, xpath, NSMAP_EXTERNAL.data(), NSMAP_EXTERNAL.size());
}

void SATWebServiceClient::set_text(std::string_view xpath, std::string_view text) {
  soap::set_text(get_element(xpath), text);
}

std::string SATWebServiceClient::element_to_bytes(xml::Node element) {
  // The same exclusive canonical form is used for the digested element and for SignedInfo.
  return xml::c14n_exclusive(element, true);
}

void SATWebServiceClient::set_request_arguments(std::string_view solicitud_xpath,
                                                const Arguments& arguments) {
  Element solicitud = get_element(solicitud_xpath);
  for (const auto& [name, value] : arguments) {
    // RfcReceptores is the one name written as a child element; every other name becomes an
    // attribute of solicitud.
    if (name == "RfcReceptores") {
      const auto* list = std::get_if<std::vector<std::string>>(&value);
      const auto* one = std::get_if<std::string>(&value);
      // SAT takes several receivers; only the first is written.
      if (list && !list->empty()) {
        set_text(std::string(solicitud_xpath) + "/des:RfcReceptores/des:RfcReceptor", list->front());
      } else if (one) {
        set_text(std::string(solicitud_xpath) + "/des:RfcReceptores/des:RfcReceptor", *one);
      }
      continue;
    }
    // Values that are not strings, such as a monostate or a list under another name, are skipped.
    if (const auto* text = std::get_if<std::string>(&value)) {
      // xmlSetProp escapes the value on output, '&' of an RFC included.
      if (!xmlSetProp(solicitud, X(name.c_str()), X(text->c_str()))) throw std::bad_alloc();
    }
  }
}

void SATWebServiceClient::sign_request(std::string_view solicitud_xpath) {
  Element solicitud = get_element(solicitud_xpath);
  // The digest covers the operation element around solicitud when there is one, else solicitud
  // itself.
  xml::Node firmado =
      solicitud->parent && solicitud->parent->type == XML_ELEMENT_NODE ? solicitud->parent : solicitud;

  // The signer template keeps its white space: it is part of what gets signed.
  xml::Document signer = soap::load_template("signer.xml", false);
  const xmlNode* sig_root = signer.root();
  auto in_signer = [&](std::string_view path) {
    xmlNode* e = soap::find_path(sig_root, path, NSMAP_INTERNAL.data(), NSMAP_INTERNAL.size());
    if (!e) throw ValueError("Element not found: " + std::string(path));
    return e;
  };

  // The digest is taken before the Signature is appended to solicitud, so it covers the request
  // without the signature. Appending first would change the digested bytes.
  const std::string digest = fiel::FIEL::digest_sha1_b64(element_to_bytes(firmado));
  soap::set_text(in_signer("SignedInfo/Reference/DigestValue"), digest);
  // SignedInfo is canonicalised only after DigestValue is set, because the signature must cover
  // the digest.
  const std::string signed_info = element_to_bytes(in_signer("SignedInfo"));
  soap::set_text(in_signer("SignatureValue"), fiel_.sign_b64(signed_info));
  soap::set_text(in_signer("KeyInfo/X509Data/X509Certificate"), fiel_.certificate_b64());
  soap::set_text(in_signer("KeyInfo/X509Data/X509IssuerSerial/X509IssuerName"), fiel_.issuer_dn());
  soap::set_text(in_signer("KeyInfo/X509Data/X509IssuerSerial/X509SerialNumber"), fiel_.numero_serie());

  // A deep copy into the request document; the signer document is freed when signer leaves scope,
  // and the copy is freed if it cannot be attached.
  xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(sig_root), solicitud->doc, 1);
  if (!copy) throw std::bad_alloc();
  if (!xmlAddChild(solicitud, copy)) {
    xmlFreeNode(copy);
    throw std::bad_alloc();
  }
}

Respuesta SATWebServiceClient::make_request(std::string_view soap_action, const std::string& soap_url,
                                            std::string_view result_xpath, const std::string& token,
                                            const std::optional<Arguments>& arguments,
                                            std::uint64_t max_answer_bytes) {
  const auto started = std::chrono::steady_clock::now();
  if (!doc_) throw ValueError("No hay plantilla cargada");
  // Without arguments the template goes out as loaded, neither filled nor signed.
  if (arguments) {
    set_request_arguments(solicitud_xpath, *arguments);
    sign_request(solicitud_xpath);
  }

  http::Request req;
  req.url = soap_url;
  // An empty token gives Authorization an empty value.
  req.headers = {
      {"Content-type", "text/xml;charset=\"utf-8\""},
      {"Accept", "text/xml"},
      {"Cache-Control", "no-cache"},
      {"SOAPAction", std::string(soap_action)},
      {"Authorization", token.empty() ? std::string() : "WRAP access_token=\"" + token + "\""},
  };
  req.body = soap::serialize_standalone(doc_);
  // The limit bounds each step (connecting, a pause of the transfer); a package of hundreds of
  // megabytes may take far longer than that in all, as long as it keeps moving.
  req.connect_timeout = std::min<std::chrono::milliseconds>(options_.timeout, std::chrono::seconds(10));
  req.stall_timeout = options_.timeout;
  // Answers allowed above MAX_ANSWER_BYTES get 60 times the per-step limit in total; smaller ones
  // get the limit itself.
  req.timeout = max_answer_bytes > MAX_ANSWER_BYTES ? options_.timeout * 60 : options_.timeout;
  req.ca_file = options_.ca_file;
  req.max_body_bytes = max_answer_bytes;
  req.min_rate_bytes = options_.velocidad_minima;
  req.min_rate_window = options_.ventana_velocidad;

  Fields fields;
  fields.add("step", "soap_request");
  fields.add("soap_action", soap_action);
  fields.add("soap_url", soap_url);
  fields.add("request_size", std::to_string(req.body.size()));
  logger()->info(fields.line("SAT SOAP request"));

  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
        .count();
  };

  http::Response res;
  try {
    res = http::post(req);
  } catch (const std::exception& e) {
    fields.add("duration_ms", std::to_string(elapsed_ms()));
    log::exception(logger(), fields.line("SAT SOAP request failed (network)"), e);
    throw SatError(std::string("SAT HTTP error: ") + e.what());
  }
  req.body.clear();
  req.body.shrink_to_fit();

  fields.add("duration_ms", std::to_string(elapsed_ms()));
  fields.add("response_status", std::to_string(res.status));
  // Measured with utf8::length; an empty body logs 0.
  fields.add("response_size", std::to_string(res.body.empty() ? 0 : utf8::length(res.body)));

  // Only 200 is accepted; any other status, 2xx included, is a SatError carrying the start of the
  // body.
  if (res.status != 200) {
    logger()->error(fields.line("SAT HTTP " + std::to_string(res.status)));
    throw SatError("SAT HTTP error " + std::to_string(res.status) + ": " +
                   utf8::prefix(res.body, ANSWER_PREVIEW));
  }

  // The fields go along so that leer's failures are logged with this exchange's details.
  Respuesta out = leer(std::move(res.body), result_xpath, &fields);
  // CodEstatus and Mensaje are logged from the result; an absent one logs as "".
  fields.add("sat_cod_estatus", optional_attr(out.resultado, "CodEstatus"));
  fields.add("sat_mensaje", optional_attr(out.resultado, "Mensaje"));
  logger()->info(fields.line("SAT SOAP response OK"));
  return out;
}

}  // namespace orvanta::webservice
