/*
 * Asks a CFDI status service over SOAP and turns its answer into an Acuse and a traffic-light
 * label. consultar_cfdi requires an HTTPS endpoint and returns a cached answer while it is younger
 * than CACHE_TTL. Otherwise it posts the envelope built by soap_body, retrying up to MAX_RETRIES
 * times with doubling pauses. leer_acuse parses the answer with libxml2, refuses any DOCTYPE,
 * finds the first ConsultaResult and reads its child fields. The cache is one process-wide map
 * shared by all threads under a mutex; clear_cache empties it.
 */
#include "app/core/sat_validator.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/core/errors.h"
#include "app/core/http.h"
#include "app/core/log.h"

namespace orvanta::sat_validator {
namespace {

constexpr const char* SOAP_ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* CONTRACT_NS = "http://tempuri.org/";

// The logger is looked up once on first call, and a copy is returned on each call.
log::Logger logger() {
  static log::Logger l = log::get("app.core.sat_validator");
  return l;
}

// ---- answer cache ----------------------------------------------------------------------------------

struct CacheEntry {
  std::chrono::steady_clock::time_point stored;
  Acuse acuse;
};

// Keyed by endpoint and expression: an answer of a trial service is never taken for SAT's.
struct Cache {
  // Every read, write and clear of entries locks this.
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, CacheEntry> entries;
};

// A function-local static, so one cache is built on first use and shared by every caller.
Cache& cache() {
  static Cache c;
  return c;
}

std::optional<Acuse> cached(const std::string& endpoint, const std::string& expresion,
                            std::chrono::steady_clock::time_point now) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.entries.find({endpoint, expresion});
  if (it == c.entries.end()) return std::nullopt;
  // Expiry is checked only on read, and an age of exactly CACHE_TTL already misses. An expired
  // entry stays in the map until remember overwrites it or clear_cache runs.
  if (now - it->second.stored >= CACHE_TTL) return std::nullopt;
  return it->second.acuse;
}

void remember(const std::string& endpoint, const std::string& expresion,
              std::chrono::steady_clock::time_point now, const Acuse& acuse) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // insert_or_assign replaces any older answer for the same key, so a fresh answer restarts its
  // age.
  c.entries.insert_or_assign({endpoint, expresion}, CacheEntry{now, acuse});
}

// ---- reading the answer ----------------------------------------------------------------------------

struct CtxtDeleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Set by the DOCTYPE hook of the parse running on this thread.
thread_local bool doctype_seen = false;

// SAT never sends a document type declaration; one in an answer could only declare entities, so the
// parse stops right there, before its internal subset is read.
void refuse_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  // The flag is set before stopping, and leer_acuse tests it as well as the document, so a stopped
  // parse is refused whatever the read returns.
  doctype_seen = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  auto b = s.find_first_not_of(blanks);
  // Empty or all-blank input gives an empty string; " \tab\n" gives "ab".
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Only the local name is compared, so an element of that name matches in any namespace.
bool has_local_name(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && n->name && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

const xmlNode* first_element_named(const xmlNode* root, const char* name) {
  // Document order within the root, without recursion. Only elements are entered: an entity
  // reference's children point into the DTD, not into the answer.
  const xmlNode* n = root;
  // The root itself is tested first, so a root named as searched is returned.
  while (n) {
    if (has_local_name(n, name)) return n;
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n != root && !n->next) n = n->parent;
    // Climbing stopped at root: every node below it has been visited without a match.
    if (n == root) return nullptr;
    n = n->next;
  }
  return nullptr;
}

// The element's own text: the text before its first child element, blanks trimmed; empty → absent.
std::optional<std::string> own_text(const xmlNode* el) {
  std::string text;
  for (const xmlNode* c = el->children; c; c = c->next) {
    // Text after the first child element is not counted, and comments are skipped: <a> x <b/>y</a>
    // gives "x".
    if (c->type == XML_ELEMENT_NODE) break;
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
      text += reinterpret_cast<const char*>(c->content);
    }
  }
  text = trim(text);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> child_text(const xmlNode* parent, const char* name) {
  for (const xmlNode* c = parent->children; c; c = c->next) {
    // Only direct children are searched, and the first match decides. If its text is blank the
    // result is absent, even when a later sibling has text.
    if (has_local_name(c, name)) return own_text(c);
  }
  return std::nullopt;
}

void init_parser_once() {
  static std::once_flag once;
  // call_once makes xmlInitParser run exactly once, even when several threads query at the same
  // time.
  std::call_once(once, [] { xmlInitParser(); });
}

bool is_https(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

namespace detail {

std::string soap_body(const std::string& expresion_impresa) {
  std::string escaped;
  escaped.reserve(expresion_impresa.size() + 16);
  // Only &, < and > are replaced, because quotes need no escaping inside element text; "re=A&B"
  // becomes "re=A&amp;B".
  for (char c : expresion_impresa) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return std::string("<soapenv:Envelope xmlns:soapenv=\"") + SOAP_ENV_NS + "\" xmlns:tem=\"" + CONTRACT_NS +
         "\"><soapenv:Header/><soapenv:Body><tem:Consulta><tem:expresionImpresa>" + escaped +
         "</tem:expresionImpresa></tem:Consulta></soapenv:Body></soapenv:Envelope>";
}

Acuse leer_acuse(const std::string& answer) {
  init_parser_once();
  // The read takes an int length, so a larger answer is refused before the cast below could wrap.
  if (answer.size() > static_cast<std::size_t>(INT_MAX)) {
    throw RuntimeError("Respuesta del SAT demasiado grande");
  }
  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt || !ctxt->sax) throw RuntimeError("No se pudo preparar el lector XML");
  // The DOCTYPE hook is set on this context only; other parses keep libxml2's default handlers.
  ctxt->sax->internalSubset = refuse_doctype;
  // The flag is thread-local and keeps its value between calls on the same thread, so it is reset
  // before each parse.
  doctype_seen = false;
  // No entity substitution, no DTD loading, no network; libxml2's size limits stay on.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocDeleter> doc(xmlCtxtReadMemory(
      ctxt.get(), answer.data(), static_cast<int>(answer.size()), nullptr, nullptr, options));
  // Tested before the null check, so a parse stopped by refuse_doctype reports the DOCTYPE and not
  // a generic parse error.
  if (doctype_seen || (doc && (doc->intSubset || doc->extSubset))) {
    throw RuntimeError("Respuesta del SAT con declaración DOCTYPE, no se procesa");
  }
  if (!doc) {
    const xmlError* err = xmlCtxtGetLastError(ctxt.get());
    std::string why = err && err->message ? trim(err->message) : "documento ilegible";
    throw RuntimeError("Respuesta del SAT no es XML válido: " + why);
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  // The whole answer is searched, not a fixed SOAP path, so envelope prefixes and nesting do not
  // matter.
  const xmlNode* result = root ? first_element_named(root, "ConsultaResult") : nullptr;
  if (!result) throw RuntimeError("Respuesta del SAT sin ConsultaResult");

  Acuse a;
  // A missing CodigoEstatus becomes empty text, which calcular_semaforo reads as pendiente.
  a.codigo_estatus = child_text(result, "CodigoEstatus").value_or("");
  a.estado = child_text(result, "Estado");
  a.es_cancelable = child_text(result, "EsCancelable");
  a.estatus_cancelacion = child_text(result, "EstatusCancelacion");
  a.validacion_efos = child_text(result, "ValidacionEFOS");
  return a;
}

void clear_cache() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

}  // namespace detail

void check_options(const Options& options) {
  if (!is_https(options.endpoint)) {
    throw ValueError("El servicio de consulta del SAT debe usar HTTPS: " + options.endpoint);
  }
}

Acuse consultar_cfdi(const std::string& expresion_impresa, const Options& options) {
  check_options(options);
  // options.now and options.pause let callers replace the clock and the sleep.
  auto now = [&] { return options.now ? options.now() : std::chrono::steady_clock::now(); };
  // A cache hit returns before any network call.
  if (auto hit = cached(options.endpoint, expresion_impresa, now())) return *hit;

  http::Request req;
  req.url = options.endpoint;
  req.body = detail::soap_body(expresion_impresa);
  req.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", SOAP_ACTION}};
  req.connect_timeout = options.timeout;
  req.stall_timeout = options.timeout;
  // Connecting, sending, waiting and reading each get the limit; the sum bounds an answer that
  // trickles in a byte at a time.
  req.timeout = options.timeout * 4;
  // Redirects are not followed, so the answer can only come from the endpoint whose HTTPS scheme
  // was checked.
  req.follow_redirects = false;
  req.ca_file = options.ca_file;
  req.max_body_bytes = MAX_ANSWER_BYTES;

  std::string last_error;
  for (int attempt = 1; attempt <= MAX_RETRIES; ++attempt) {
    try {
      http::Response res = http::post(req);
      // A non-2xx status is thrown into the same catch as transport and parse errors, so each is
      // logged and retried alike.
      if (res.status < 200 || res.status > 299) {
        throw RuntimeError("Respuesta HTTP " + std::to_string(res.status) + " del SAT");
      }
      Acuse acuse = detail::leer_acuse(res.body);
      // Only a parsed answer is stored, so a failed query is never cached and the next call asks
      // again.
      remember(options.endpoint, expresion_impresa, now(), acuse);
      return acuse;
    } catch (const std::exception& e) {
      last_error = e.what();
      logger()->warn("Intento {}/{} de consulta SAT falló: {}", attempt, MAX_RETRIES, last_error);
    }
    if (attempt < MAX_RETRIES) {
      // The pause doubles: 2 s after attempt 1, 4 s after attempt 2. There is no pause after the
      // last attempt.
      std::chrono::seconds wait{1 << attempt};
      if (options.pause)
        options.pause(wait);
      else
        std::this_thread::sleep_for(wait);
    }
  }
  // Only the last attempt's error is reported.
  throw RuntimeError("Error consultando el SAT después de " + std::to_string(MAX_RETRIES) +
                     " intentos: " + last_error);
}

Semaforo calcular_semaforo(const Acuse& acuse) {
  const std::string& codigo = acuse.codigo_estatus;
  // A substring search, tested before the 'S' check so it wins: "N - 601: ..." gives gris.
  if (codigo.find("601") != std::string::npos || codigo.find("602") != std::string::npos) return "gris";
  // A code starting with 'S' means the CFDI was found. Cancelado gives rojo, and Vigente gives
  // amarillo only when ValidacionEFOS is exactly "100"; "200" gives verde.
  if (!codigo.empty() && codigo.front() == 'S') {
    const std::string estado = acuse.estado.value_or("");
    if (estado == "Cancelado") return "rojo";
    if (estado == "Vigente") return acuse.validacion_efos.value_or("") == "100" ? "amarillo" : "verde";
    return "verde";
  }
  // Any other code, including an empty one, is pendiente.
  return "pendiente";
}

std::string descripcion_semaforo(std::string_view semaforo) {
  // std::less<> lets find take the string_view without building a std::string.
  static const std::map<std::string, std::string, std::less<>> descripciones = {
      {"verde", "CFDI Vigente — Emisor no está en lista EFOS"},
      {"amarillo", "CFDI Vigente — Emisor está en lista EFOS (Art. 69-B CFF)"},
      {"rojo", "CFDI Cancelado"},
      {"gris", "CFDI No Encontrado o Formato Inválido"},
      {"pendiente", "Sin validar o error en la consulta"},
  };
  auto it = descripciones.find(semaforo);
  return it == descripciones.end() ? "Estado desconocido" : it->second;
}

}  // namespace orvanta::sat_validator
