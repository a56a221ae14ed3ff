#include "app/core/sat/descargar_paquete.h"

#include <string_view>

#include "app/core/base/codec.h"
#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/text.h"
#include "app/core/base/xml.h"

namespace orvanta::descargar_paquete {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Base64 as SAT wraps it. The whole text must be there: a payload cut short (a length that is not a
// multiple of four once the blanks are skipped, or a lone character at the end) is refused rather
// than saved as a broken archive.
std::optional<Bytes> decodificar(std::string_view b64) {
  std::size_t significant = 0;
  for (char c : b64) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
        c == '=')
      ++significant;
  }
  if (significant % 4 != 0) return std::nullopt;
  return codec::b64decode_lenient(b64);
}

bool termina_en_xml(const std::string& name) {
  return name.size() >= 4 && text::lower(name.substr(name.size() - 4)) == ".xml";
}

// Whether the bytes are one well-formed XML document (what SAT sends when a package holds a single
// CFDI). Anything else ("hello world!", an HTML error page cut short) is not a package to keep.
bool es_documento_xml(const Bytes& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '<') return false;
  try {
    xml::ParseOptions o;
    o.doctype = xml::Doctype::refuse;
    o.huge = true;
    (void)xml::parse(text, o);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

zipio::Extraction guardar_bytes(const Bytes& bytes, const std::filesystem::path& ruta_destino,
                                const zipio::Limits& limits) {
  if (auto archive = zipio::Archive::open(bytes)) {
    std::error_code ec;
    std::filesystem::create_directories(ruta_destino, ec);
    if (ec) {
      throw IOError("No se pudo crear la carpeta " + ruta_destino.string() + ": " +
                    files::reason(ec.value()));
    }
    return archive->extract_xml(ruta_destino, limits);
  }
  // Starts like an archive but cannot be read as one: cut short or damaged, not an XML to keep.
  if (zipio::looks_like_zip(bytes))
    throw ValueError("El paquete ZIP está dañado o incompleto; no se extrae.");
  if (!es_documento_xml(bytes))
    throw ValueError("El paquete no es un archivo ZIP ni un documento XML; no se guarda.");
  // The document obeys the rules of a package's members: never written over another file.
  std::error_code ec;
  std::filesystem::create_directories(ruta_destino, ec);
  if (ec) {
    throw IOError("No se pudo crear la carpeta " + ruta_destino.string() + ": " + files::reason(ec.value()));
  }
  const std::filesystem::path target = ruta_destino / "cfdi.xml";
  const bool escrito =
      files::write_new(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  zipio::Extraction out;
  if (escrito)
    out.written.push_back(target);
  else
    out.errors.push_back("El archivo cfdi.xml ya existe en la carpeta con otro contenido (" +
                         target.string() + "); no se sobrescribe.");
  return out;
}

// Takes the answer, so that its tree goes before the package is decoded.
ResultadoPaquete leer(webservice::Respuesta r) {
  ResultadoPaquete out;
  if (xml::Node respuesta =
          webservice::SATWebServiceClient::get_element_external(r.documento.root(), "s:Header/h:respuesta")) {
    out.cod_estatus = xml::find_attr(respuesta, "CodEstatus");
    out.mensaje = xml::find_attr(respuesta, "Mensaje");
  }
  out.paquete_b64 = xml::own_text(r.resultado);
  r = {};
  if (out.paquete_b64->empty()) return out;
  if (auto bytes = decodificar(*out.paquete_b64)) {
    auto contenido = std::make_shared<const Bytes>(std::move(*bytes));
    if (auto archive = zipio::Archive::open(*contenido)) {
      for (auto& name : archive->names())
        if (termina_en_xml(name)) out.xml_files.push_back(std::move(name));
    }
    out.contenido = std::move(contenido);
  }
  return out;
}

constexpr const char* BASE64_INVALIDO =
    "El contenido del paquete no es Base64 válido (está truncado o dañado).";

}  // namespace

ResultadoPaquete DescargaMasiva::descargar(const std::string& token, const std::string& rfc_solicitante,
                                           const std::string& id_paquete) {
  load_xml("descargamasiva.xml");
  solicitud_xpath = SOLICITUD_XPATH;
  const webservice::Arguments args{{"RfcSolicitante", text::upper(rfc_solicitante)},
                                   {"IdPaquete", id_paquete}};
  return leer(make_request(SOAP_ACTION, url(SOAP_URL), RESULT_XPATH, token, args, MAX_PACKAGE_ANSWER_BYTES));
}

namespace detail {
ResultadoPaquete leer_respuesta(std::string body) {
  return leer(webservice::soap::leer_respuesta(std::move(body), RESULT_XPATH));
}
}  // namespace detail

zipio::Extraction DescargaMasiva::guardar_paquete(const std::string& paquete_b64,
                                                  const std::filesystem::path& ruta_destino,
                                                  const zipio::Limits& limits) {
  auto bytes = decodificar(paquete_b64);
  if (!bytes) throw ValueError(BASE64_INVALIDO);
  return guardar_bytes(*bytes, ruta_destino, limits);
}

zipio::Extraction DescargaMasiva::guardar_paquete(const ResultadoPaquete& paquete,
                                                  const std::filesystem::path& ruta_destino,
                                                  const zipio::Limits& limits) {
  if (paquete.contenido) return guardar_bytes(*paquete.contenido, ruta_destino, limits);
  return guardar_paquete(paquete.paquete_b64.value_or(""), ruta_destino, limits);
}

}  // namespace orvanta::descargar_paquete
