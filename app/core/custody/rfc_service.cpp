/*
 * Keeps the rfcs table: text is normalized by trimming Unicode white space and upper-casing,
 * checked against the RFC shape, and each change runs as one write unit. Text goes through
 * code_points and back through append_code_point, which keep invalid UTF-8 bytes as negative
 * values, so trimming never loses or alters a byte. cargar turns a missing row into the
 * user-facing not-found error.
 */
#include "app/core/custody/rfc_service.h"

#include <SQLiteCpp/Database.h>
#include <utf8proc.h>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/utf8.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::rfc_service {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.rfc_service");
  return l;
}

constexpr const char* kNoEncontrado = "RFC no encontrado.";
constexpr utf8proc_int32_t kEnie = 0x00D1;  // Ñ

// A text as code points; bytes that are not UTF-8 become negative values so that they never match.
std::vector<utf8proc_int32_t> code_points(std::string_view s) {
  std::vector<utf8proc_int32_t> out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  auto left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // Byte b becomes -b-1, so byte 0 is -1 and byte 255 is -256: always negative, distinct per
      // byte, and never equal to any letter, digit or space tested later.
      out.push_back(-static_cast<utf8proc_int32_t>(*p) - 1);
      n = 1;
    } else {
      out.push_back(cp);
    }
    p += n;
    left -= n;
  }
  return out;
}

void append_code_point(std::string& out, utf8proc_int32_t cp) {
  if (cp < 0) {
    // Reverses the mapping of code_points: -(cp+1) gives the original byte back, so -256 gives
    // 255.
    out += static_cast<char>(-(cp + 1));
    return;
  }
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// White space as Unicode (and so a user pasting from a web page or a spreadsheet) has it.
bool is_space(utf8proc_int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Returns the half-open range [b, e) of the non-space code points; empty or all-space input gives
// b == e, so strip returns an empty string.
std::pair<std::size_t, std::size_t> trimmed_range(const std::vector<utf8proc_int32_t>& cps) {
  std::size_t b = 0, e = cps.size();
  while (b < e && is_space(cps[b])) ++b;
  while (e > b && is_space(cps[e - 1])) --e;
  return {b, e};
}

std::string strip(std::string_view s) {
  auto cps = code_points(s);
  auto [b, e] = trimmed_range(cps);
  std::string out;
  for (std::size_t i = b; i < e; ++i) append_code_point(out, cps[i]);
  return out;
}

bool tipo_valido(const std::string& tipo) {
  return tipo == "emisor" || tipo == "receptor" || tipo == "ambos";
}

models::Rfc cargar(SQLite::Database& db, const std::string& rfc_id) {
  auto row = store::get<models::Rfc>(db, rfc_id);
  if (!row) throw ValueError(kNoEncontrado);
  return *row;
}

}  // namespace

// Trimming runs before upper-casing, so " abc010203xy9 " becomes "ABC010203XY9".
std::string normalizar(std::string_view rfc) { return utf8::upper(strip(rfc)); }

// ^[A-ZÑ&]{3,4}\d{6}[A-Z0-9]{3}$ over code points, so that Ñ counts as one character. The leading
// block is the whole run of leading letters (none of them is a digit), so no backtracking is needed.
bool tiene_forma_de_rfc(std::string_view normal) {
  auto cps = code_points(normal);
  auto is_upper = [](utf8proc_int32_t c) { return c >= 'A' && c <= 'Z'; };
  auto is_digit = [](utf8proc_int32_t c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < cps.size() && (is_upper(cps[i]) || cps[i] == kEnie || cps[i] == '&')) ++i;
  // For "ABC010203XY9" the run stops at the digit 0 with i = 3; five leading letters give i = 5
  // and fail here.
  if (i < 3 || i > 4) return false;
  // The rest must be exactly nine code points: six digits, then three of A-Z or 0-9. A 3-letter
  // RFC therefore has 12 code points and a 4-letter one has 13.
  if (cps.size() != i + 9) return false;
  for (std::size_t k = i; k < i + 6; ++k)
    if (!is_digit(cps[k])) return false;
  for (std::size_t k = i + 6; k < i + 9; ++k)
    if (!is_upper(cps[k]) && !is_digit(cps[k])) return false;
  return true;
}

bool validar_rfc(const std::optional<std::string>& rfc) {
  // Checked before normalizing, so text made only of spaces passes this test and then fails the
  // shape check after trimming.
  if (!rfc || rfc->empty()) return false;
  return tiene_forma_de_rfc(normalizar(*rfc));
}

std::vector<models::Rfc> listar_rfcs(bool solo_activos) {
  auto session = db::get_session();
  if (solo_activos) return store::select<models::Rfc>(session.db(), "WHERE is_active = 1 ORDER BY rfc");
  return store::select<models::Rfc>(session.db(), "ORDER BY rfc");
}

std::optional<models::Rfc> obtener_rfc(const std::string& rfc_id) {
  auto session = db::get_session();
  return store::get<models::Rfc>(session.db(), rfc_id);
}

std::optional<models::Rfc> buscar_por_rfc(const std::string& rfc_texto) {
  auto session = db::get_session();
  // The argument is normalized here, so lower-case or padded text still finds the stored row.
  auto rows = store::select<models::Rfc>(session.db(), "WHERE rfc = ?", normalizar(rfc_texto));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

models::Rfc crear_rfc(const RfcInput& data) {
  const std::string normal = normalizar(data.rfc);
  if (!tiene_forma_de_rfc(normal)) throw ValueError("Formato de RFC inválido: " + data.rfc);
  // Compared in normal form, so "abc010203xy9" counts as a duplicate of a stored "ABC010203XY9".
  if (buscar_por_rfc(normal)) throw ValueError("El RFC " + normal + " ya está registrado.");
  if (!tipo_valido(data.tipo)) throw ValueError("Tipo debe ser: emisor, receptor o ambos.");

  models::Rfc row;
  row.rfc = normal;
  // A present but empty razon_social is not copied; any other text is stored trimmed.
  if (data.razon_social && !data.razon_social->empty()) row.razon_social = strip(*data.razon_social);
  row.tipo = data.tipo;
  row.set_regimenes(data.regimenes.value_or(std::vector<std::string>{}));

  models::Rfc saved = db::with_write_retry([&](db::Session& session) {
    // Each try inserts a fresh copy of row, so a try rerun after a lock error starts from the
    // unsaved input.
    models::Rfc nuevo = row;
    store::insert(session.db(), nuevo);
    return cargar(session.db(), nuevo.id);
  });
  logger()->info("RFC registrado: {}", normal);
  return saved;
}

models::Rfc actualizar_rfc(const std::string& rfc_id, const RfcInput& data) {
  return db::with_write_retry([&](db::Session& session) {
    // cargar throws inside the unit, so an unknown id ends it with nothing written.
    models::Rfc row = cargar(session.db(), rfc_id);
    if (data.razon_social) {
      std::string razon = strip(*data.razon_social);
      if (razon.empty())
        row.razon_social.reset();
      else
        row.razon_social = std::move(razon);
    }
    if (tipo_valido(data.tipo)) row.tipo = data.tipo;
    if (data.regimenes) row.set_regimenes(*data.regimenes);
    store::update(session.db(), row);
    return cargar(session.db(), rfc_id);
  });
}

void toggle_activo(const std::string& rfc_id, bool activo) {
  // The unit returns the updated row so that the log line, written after the commit, can name its
  // RFC text.
  const models::Rfc row = db::with_write_retry([&](db::Session& session) {
    models::Rfc r = cargar(session.db(), rfc_id);
    r.is_active = activo;
    store::update(session.db(), r);
    return r;
  });
  logger()->info("RFC {} {}", row.rfc, activo ? "activado" : "desactivado");
}

void eliminar_rfc(const std::string& rfc_id) {
  // The row is loaded before removal, both to raise the not-found error for an unknown id and to
  // keep its text for the log.
  const models::Rfc row = db::with_write_retry([&](db::Session& session) {
    models::Rfc r = cargar(session.db(), rfc_id);
    store::remove<models::Rfc>(session.db(), r.id);
    return r;
  });
  logger()->info("RFC eliminado: {}", row.rfc);
}

std::int64_t count_rfcs() {
  auto session = db::get_session();
  return store::count<models::Rfc>(session.db());
}

}  // namespace orvanta::rfc_service
