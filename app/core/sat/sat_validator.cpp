/*
 * Asks SAT's CFDI status service about one printed expression and turns its SOAP answer into an
 * Acuse and a traffic-light word. consultar_cfdi checks the options and looks in a process-wide
 * cache keyed by endpoint and expression. On a miss it builds the envelope with soap_body, posts
 * it up to MAX_RETRIES times, reads the reply with leer_acuse and stores the result. The cache is
 * the only shared state and has its own mutex, so several threads may query at once.
 * calcular_semaforo and descripcion_semaforo work only on an Acuse or a light word already
 * obtained.
 */
#include "app/core/sat/sat_validator.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/core/base/errors.h"
#include "app/core/base/http.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"
#include "app/core/base/xml.h"

namespace orvanta::sat_validator {
namespace {

constexpr const char* SOAP_ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* CONTRACT_NS = "http://tempuri.org/";

// Created on the first call and returned by value on every later one.
log::Logger logger() {
  static log::Logger l = log::get("app.core.sat_validator");
  return l;
}

// The transport's own limits on an answer (too large, inflating too far, trickling) are about what the
// service sent: it was reached. Every other transport failure is curl's, before any answer.
bool respuesta_rechazada(const http::TransportError& e) {
  return std::string_view(e.what()).starts_with("la respuesta ");
}

// ---- answer cache ----------------------------------------------------------------------------------

struct CacheEntry {
  // Taken from options.now when that is set, so tests can age an entry without waiting.
  std::chrono::steady_clock::time_point stored;
  Acuse acuse;
};

// Keyed by endpoint and expression: an answer of a trial service is never taken for SAT's.
struct Cache {
  std::mutex mutex;
  // Entries leave the map only through detail::clear_cache; an expired one is ignored by cached
  // until the same key is stored again.
  std::map<std::pair<std::string, std::string>, CacheEntry> entries;
};

// The function-local static is built once, on first use, in the thread-safe way the language
// guarantees, and every query of the process shares it.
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
  // An entry exactly CACHE_TTL old already counts as expired: one stored at t and asked for at t
  // plus 3600 s is a miss.
  if (now - it->second.stored >= CACHE_TTL) return std::nullopt;
  // Returns a copy, so the caller holds nothing inside the map once the lock is released.
  return it->second.acuse;
}

void remember(const std::string& endpoint, const std::string& expresion,
              std::chrono::steady_clock::time_point now, const Acuse& acuse) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // insert_or_assign replaces an older answer for the same key and restarts its age.
  c.entries.insert_or_assign({endpoint, expresion}, CacheEntry{now, acuse});
}

// ---- reading the answer ----------------------------------------------------------------------------

// The element's own text, blanks trimmed; empty → absent.
std::optional<std::string> own_text(xml::Node el) {
  std::string text = text::trim(xml::own_text(el));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> child_text(xml::Node parent, const char* name) {
  xml::Node c = xml::local_child(parent, name);
  // A missing child and a blank one both give nullopt.
  if (!c) return std::nullopt;
  return own_text(c);
}

}  // namespace

namespace detail {

std::string soap_body(const std::string& expresion_impresa) {
  std::string escaped;
  escaped.reserve(expresion_impresa.size() + 16);
  // Only &, < and > are escaped because the expression sits in element content, where quotes need
  // no escaping; for example, a&b<c becomes a&amp;b&lt;c.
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
  // SAT never sends a document type declaration; one in an answer could only declare entities.
  xml::ParseOptions options;
  options.doctype = xml::Doctype::refuse;
  xml::Document doc;
  try {
    doc = xml::parse(answer, options);
  } catch (const xml::DoctypeRefused&) {
    throw RuntimeError("Respuesta del SAT con declaración DOCTYPE, no se procesa");
  } catch (const Error& e) {
    throw RuntimeError(std::string("Respuesta del SAT no es XML válido: ") + e.what());
  }
  // Without ConsultaResult the throw reaches consultar_cfdi's retry loop, and nothing is cached.
  const xml::Node result = xml::local(doc.root(), "ConsultaResult");
  if (!result) throw RuntimeError("Respuesta del SAT sin ConsultaResult");

  Acuse a;
  // An absent CodigoEstatus becomes "", which calcular_semaforo maps to "pendiente"; the other
  // four fields stay nullopt when absent or blank.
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
  if (!http::is_https(options.endpoint)) {
    throw ValueError("El servicio de consulta del SAT debe usar HTTPS: " + options.endpoint);
  }
}

Acuse consultar_cfdi(const std::string& expresion_impresa, const Options& options) {
  // Runs before the cache lookup, so a non-HTTPS endpoint throws ValueError on every call without
  // any attempt.
  check_options(options);
  // options.now, when set, replaces the steady clock both for the lookup and for the time stored
  // with a new answer.
  auto now = [&] { return options.now ? options.now() : std::chrono::steady_clock::now(); };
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
  // A 3xx is not followed; it ends the attempt as a non-2xx failure.
  req.follow_redirects = false;
  req.ca_file = options.ca_file;
  req.max_body_bytes = MAX_ANSWER_BYTES;

  std::string last_error;
  // Every failed attempt rewrites this, so only the last failure decides whether the final throw
  // is SinConexion.
  bool sin_respuesta = false;
  for (int attempt = 1; attempt <= MAX_RETRIES; ++attempt) {
    try {
      http::Response res = http::post(req);
      if (res.status < 200 || res.status > 299) {
        throw RuntimeError("Respuesta HTTP " + std::to_string(res.status) + " del SAT");
      }
      Acuse acuse = detail::leer_acuse(res.body);
      // Stamped with the time after the answer arrived, not when the query started.
      remember(options.endpoint, expresion_impresa, now(), acuse);
      return acuse;
    } catch (const http::TransportError& e) {
      last_error = e.what();
      sin_respuesta = !respuesta_rechazada(e);
      logger()->warn("Intento {}/{} de consulta SAT falló: {}", attempt, MAX_RETRIES, last_error);
    } catch (const std::exception& e) {
      last_error = e.what();
      // A bad status or an unusable body means the service did answer.
      sin_respuesta = false;
      logger()->warn("Intento {}/{} de consulta SAT falló: {}", attempt, MAX_RETRIES, last_error);
    }
    if (attempt < MAX_RETRIES) {
      // 1 << attempt gives 2 s after the first attempt and 4 s after the second; no pause follows
      // the last attempt.
      std::chrono::seconds wait{1 << attempt};
      // options.pause, when set, replaces the sleep, so tests run every attempt without waiting.
      if (options.pause)
        options.pause(wait);
      else
        std::this_thread::sleep_for(wait);
    }
  }
  const std::string mensaje =
      "Error consultando el SAT después de " + std::to_string(MAX_RETRIES) + " intentos: " + last_error;
  if (sin_respuesta) throw SinConexion(mensaje, last_error);
  throw RuntimeError(mensaje);
}

Semaforo calcular_semaforo(const Acuse& acuse) {
  const std::string& codigo = acuse.codigo_estatus;
  // Checked first: a code containing 601 or 602 anywhere is "gris", even when it starts with 'S'.
  if (codigo.find("601") != std::string::npos || codigo.find("602") != std::string::npos) return "gris";
  // For a code starting with 'S', estado decides. "Cancelado" gives "rojo". "Vigente" with
  // validacion_efos "100" gives "amarillo", and with any other or no value gives "verde". Any
  // other or missing estado also gives "verde".
  if (!codigo.empty() && codigo.front() == 'S') {
    const std::string estado = acuse.estado.value_or("");
    if (estado == "Cancelado") return "rojo";
    if (estado == "Vigente") return acuse.validacion_efos.value_or("") == "100" ? "amarillo" : "verde";
    return "verde";
  }
  // An empty code, or one starting with any other letter, is "pendiente".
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
