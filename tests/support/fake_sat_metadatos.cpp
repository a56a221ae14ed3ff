// The packages the stand-in for SAT serves: ZIP archives, and SAT's metadata texts in them.
#include "tests/support/fake_sat_metadatos.h"

#include <zip.h>

#include <cstdint>
#include <stdexcept>

#include "tests/support/fake_sat_download.h"
#include "tests/support/uuid.h"

namespace orvanta::test {
namespace {

// UTF-8 to Windows-1252 for the Latin-1 letters a Mexican name holds (é, ñ, Ü...).
std::string a_windows_1252(const std::string& utf8) {
  // Only two-byte sequences led by 0xC2 or 0xC3 (code points U+0080 to U+00FF) are folded to one
  // byte, the low 5 bits of the lead joined to the low 6 of the next: é is C3 A9, so (0x03 << 6) |
  // 0x29 = 0xE9; every other byte, and a lead byte at the very end, is copied unchanged.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[++i]);
      out += static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Lowers ASCII letters only; texto_terceros uses it to write UUIDs in lower case.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Fields are joined by '~', and fecha_cancelacion comes last with no '~' after it, so an empty
// cancellation date leaves the record ending in '~'; with con_estatus the status sits just before
// it.
std::string registro(const DocumentoSat& d, bool con_estatus) {
  std::string r = d.uuid + "~" + d.rfc_emisor + "~" + d.nombre_emisor + "~" + d.rfc_receptor + "~" +
                  d.nombre_receptor + "~" + d.rfc_pac + "~" + d.fecha_emision + "~" + d.fecha_certificacion +
                  "~" + d.monto + "~" + d.efecto + "~";
  if (con_estatus) r += d.estatus + "~";
  return r + d.fecha_cancelacion;
}

}  // namespace

std::string make_zip(const std::vector<ZipMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!src) throw std::runtime_error("zip_source_buffer_create");
  // Keeps src alive through zip_close, which writes the finished archive into it, so its bytes can
  // be read back afterwards.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("zip_open_from_source");
  for (const auto& m : members) {
    // The buffer is not freed by libzip (freep is 0), so each content must outlive zip_close,
    // which the caller's members do.
    zip_source_t* data = zip_source_buffer(z, m.content.data(), m.content.size(), 0);
    // A name ending in '/' becomes a directory entry without the slash, and its unused data source
    // is freed.
    const bool dir = !m.name.empty() && m.name.back() == '/';
    zip_int64_t idx = dir ? zip_dir_add(z, m.name.substr(0, m.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8)
                          : zip_file_add(z, m.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (dir) zip_source_free(data);
    if (idx < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(z));
    // A member named with ".." or a drive keeps its name as given (libzip stores it unchanged).
    if (m.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    if (m.symlink) {
      // The upper 16 bits of the external attributes hold the Unix mode; octal 0120777 is a
      // symbolic link with rwx for all.
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(0120777) << 16);
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&error);
  return out;
}

void FakeSatDownload::set_solicitud_metadatos(std::optional<std::string> id, std::string cod_estatus,
                                              std::string mensaje) {
  std::lock_guard lock(mutex_);
  id_metadatos_ = std::move(id);
  cod_estatus_metadatos_ = std::move(cod_estatus);
  mensaje_metadatos_ = std::move(mensaje);
}

// Resetting the count makes the next metadata status query take the first scripted answer again.
void FakeSatDownload::script_verificaciones_metadatos(std::vector<Verificacion> answers) {
  std::lock_guard lock(mutex_);
  verificaciones_metadatos_ = std::move(answers);
  verificaciones_metadatos_dadas_ = 0;
}

void FakeSatDownload::set_paquete_metadatos(const std::string& id, const std::vector<DocumentoSat>& docs,
                                            const Rarezas& rarezas) {
  // The archive is stored as an ordinary package, so download answers send it in Base64 like any
  // other.
  set_paquete(id, paquete_metadatos(id, docs, rarezas));
}

DocumentoSat documento_sat(int n, const std::string& rfc_emisor, const std::string& rfc_receptor) {
  DocumentoSat d;
  d.uuid = numbered_uuid(n);
  d.rfc_emisor = rfc_emisor;
  d.rfc_receptor = rfc_receptor;
  // Amounts grow with n: n = 3 gives "300.00".
  d.monto = std::to_string(100 * n) + ".00";
  return d;
}

std::string texto_metadatos(const std::vector<DocumentoSat>& docs, const Rarezas& rarezas) {
  std::string encabezado = ENCABEZADO_METADATOS;
  // Removing "~Estatus" (8 characters) from the header goes with registro leaving the status out,
  // so columns still line up.
  if (rarezas.sin_estatus) encabezado.replace(encabezado.find("~Estatus"), 8, "");
  std::string out = encabezado + "\r\n";
  if (rarezas.lineas_en_blanco) out += "\r\n";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    DocumentoSat d = docs[i];
    // Only the first record gets the line-feed and tilde quirks.
    if (i == 0 && rarezas.lf_en_nombre) d.nombre_emisor += "\nSucursal Norte";
    if (i == 0 && rarezas.tilde_en_nombre) d.nombre_receptor += " ~ Matriz";
    out += registro(d, !rarezas.sin_estatus) + "\r\n";
    if (rarezas.lineas_en_blanco) out += "\r\n";
  }
  // The encoding is changed after the whole text is built, so header and quirks are converted too.
  return rarezas.windows_1252 ? a_windows_1252(out) : out;
}

std::string texto_terceros(const std::vector<DocumentoSat>& docs) {
  std::string out = "Uuid~RfcACuentaTerceros~NombreACuentaTerceros\r\n";
  for (const auto& d : docs)
    if (!d.rfc_a_cuenta_terceros.empty())
      out += lower(d.uuid) + "~" + d.rfc_a_cuenta_terceros + "~" + d.nombre_a_cuenta_terceros + "\r\n";
  return out;
}

std::string paquete_metadatos(const std::string& id_paquete, const std::vector<DocumentoSat>& docs,
                              const Rarezas& rarezas) {
  std::vector<ZipMember> members{{id_paquete + ".txt", texto_metadatos(docs, rarezas)}};
  if (rarezas.tercero) members.push_back({id_paquete + "_tercero.txt", texto_terceros(docs)});
  std::string zip = make_zip(members);
  // truncar cuts the archive to that many bytes only when it is positive and shorter than the
  // archive; otherwise the archive stays whole.
  if (rarezas.truncar > 0 && rarezas.truncar < zip.size()) zip.resize(rarezas.truncar);
  return zip;
}

}  // namespace orvanta::test
