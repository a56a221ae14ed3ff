#include "app/core/base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/core/base/text.h"
#include "app/core/base/zipio.h"

namespace orvanta::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string* body = nullptr;
  std::FILE* file = nullptr;
  std::uint64_t written = 0;
  std::uint64_t limit = 0;
  bool over_limit = false;
  bool over_ratio = false;
  CURL* curl = nullptr;
  const std::function<void(std::uint64_t)>* progress = nullptr;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  if (sink->limit && sink->written + len > sink->limit) {
    sink->over_limit = true;
    return 0;  // makes curl stop with a write error
  }
  // Bytes here are decoded; the counter of bytes received is not. A gzip bomb of a megabyte would
  // inflate to gigabytes before a large size limit (a package's) stops it. An answer whose limit is
  // small is bounded by that limit already, and says so in its own words.
  curl_off_t wire = 0;
  const bool limit_bounds_it = sink->limit > 0 && sink->limit <= RATIO_GUARD_FROM;
  if (!limit_bounds_it && sink->curl &&
      curl_easy_getinfo(sink->curl, CURLINFO_SIZE_DOWNLOAD_T, &wire) == CURLE_OK && wire >= 0 &&
      zipio::ratio_excedida(sink->written + len, static_cast<std::uint64_t>(wire))) {
    sink->over_ratio = true;
    return 0;
  }
  if (sink->file) {
    if (std::fwrite(data, 1, len, sink->file) != len) return 0;
  } else {
    sink->body->append(data, len);
  }
  sink->written += len;
  if (sink->progress && *sink->progress) (*sink->progress)(sink->written);
  return len;
}

struct Rate {
  std::uint64_t min_bytes = 0;
  std::chrono::steady_clock::duration window{};
  std::chrono::steady_clock::time_point since{};
  curl_off_t at_since = 0;
  bool too_slow = false;
};

// Compares what arrived over each window with the minimum; the window starts again after each check.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* rate = static_cast<Rate*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (now - rate->since < rate->window) return 0;
  const double secs = std::chrono::duration<double>(now - rate->since).count();
  if (static_cast<double>(dlnow - rate->at_since) < static_cast<double>(rate->min_bytes) * secs) {
    rate->too_slow = true;
    return 1;  // aborts the transfer
  }
  rate->since = now;
  rate->at_since = dlnow;
  return 0;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new answer after a redirect or 100-continue
  if (colon != std::string::npos) {
    headers->emplace_back(text::lower(line.substr(0, colon)), text::trim(line.substr(colon + 1)));
  }
  return size * n;
}

// Where, how long, how safely: the options every request sets the same way.
void set_transfer_options(CURL* c, const Request& req, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (req.stall_timeout.count() > 0) {
    long secs = static_cast<long>((req.stall_timeout.count() + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, secs);
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (req.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
}

// Where the answer goes: the body to the sink, the headers to `headers`, the progress to `rate`.
void set_receivers(CURL* c, const Request& req, Sink& sink, Headers* headers, Rate& rate) {
  sink.curl = c;
  if (req.min_rate_bytes > 0) {
    rate.min_bytes = req.min_rate_bytes;
    rate.window = req.min_rate_window;
    rate.since = std::chrono::steady_clock::now();
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &rate);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (headers) {
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, headers);
  }
  if (req.max_body_bytes) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body_bytes));
  }
}

// The request's own headers; the list must outlive the transfer.
std::unique_ptr<curl_slist, ListDeleter> set_headers(CURL* c, const Request& req) {
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [name, value] : req.headers) {
    // curl drops a header written "Name: " with nothing after it; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw TransportError("no se pudo preparar la petición HTTP");
    list.release();
    list.reset(next);
  }
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  return list;
}

// The host part of an address, for messages: "https://a.b:443/x" gives "a.b".
std::string host_de(const std::string& url) {
  std::size_t inicio = url.find("://");
  inicio = inicio == std::string::npos ? 0 : inicio + 3;
  const std::size_t fin = url.find_first_of(":/?#", inicio);
  return url.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
}

// The reasons a user meets most (no network, a server down or slow, a certificate refused) said in
// the program's language; curl's own words stay in brackets for whoever looks into it.
std::string motivo_de_red(CURLcode rc, const std::string& url, const std::string& detalle) {
  const std::string host = host_de(url);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "no se encontró el servidor " + host + "; revise la conexión a internet (" + detalle + ")";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "no se encontró el proxy configurado (" + detalle + ")";
    case CURLE_COULDNT_CONNECT:
      return "el servidor " + host + " no acepta conexiones (" + detalle + ")";
    case CURLE_OPERATION_TIMEDOUT:
      return "el servidor " + host + " no respondió a tiempo (" + detalle + ")";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return "no se pudo establecer una conexión segura con " + host + " (" + detalle + ")";
    default:
      return detalle;
  }
}

// Why a transfer stopped, when it did not end as it should: our own limits first, then curl's error.
void check_outcome(CURLcode rc, const Request& req, const Sink& sink, const Rate& rate, const char* errbuf) {
  if (sink.over_ratio) {
    throw TransportError("la respuesta comprimida se expande más de 100 a 1; se rechaza como maliciosa");
  }
  if (rate.too_slow) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(req.min_rate_window).count();
    throw TransportError("la respuesta llega a menos de " + std::to_string(req.min_rate_bytes) +
                         " bytes por segundo durante " + std::to_string(secs > 0 ? secs : 1) +
                         " s; se cancela");
  }
  if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
    throw TransportError("la respuesta excede el tamaño máximo permitido (" +
                         std::to_string(req.max_body_bytes) + " bytes)");
  }
  if (rc != CURLE_OK) {
    std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    throw TransportError(motivo_de_red(rc, req.url, msg));
  }
}

long perform(const Request& req, bool is_post, Sink& sink, Headers* headers) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw TransportError("no se pudo iniciar el cliente HTTP");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_transfer_options(c, req, errbuf);
  Rate rate;
  set_receivers(c, req, sink, headers, rate);
  const auto list = set_headers(c, req);
  if (is_post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  check_outcome(curl_easy_perform(c), req, sink, rate, errbuf);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

std::optional<std::string> Response::header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

namespace {

Response exchange_in_memory(const Request& request, bool is_post) {
  Response r;
  Sink sink;
  sink.body = &r.body;
  sink.limit = request.max_body_bytes;
  r.status = perform(request, is_post, sink, &r.headers);
  return r;
}

}  // namespace

Response post(const Request& request) { return exchange_in_memory(request, true); }

Response get(const Request& request) { return exchange_in_memory(request, false); }

long get_to_file(const Request& request, const std::filesystem::path& destination,
                 const std::function<void(std::uint64_t)>& progress) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(destination.c_str(), "wb"), &std::fclose);
  if (!file) throw IOError("No se pudo crear el archivo " + destination.string());
  Sink sink;
  sink.file = file.get();
  sink.limit = request.max_body_bytes;
  sink.progress = &progress;
  long status = perform(request, false, sink, nullptr);
  if (std::fflush(file.get()) != 0) throw IOError("No se pudo escribir el archivo " + destination.string());
  return status;
}

bool is_https(std::string_view url) { return text::starts_with_ignoring_case(url, "https://"); }

}  // namespace orvanta::http
