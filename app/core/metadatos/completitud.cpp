/*
 * Compares, for one RFC, kind and calendar month, the metadata SAT listed in sat_metadatos with
 * the documents held in cfdi_documents. consultas builds every SQL text from the kind's RFC column
 * and fixed numbered parameters. calcular runs them to count SAT's rows, the held ones and those
 * whose issuer emisor_en_riesgo flags, and splits one joined pass into cancelled, missing and
 * differing documents, plus held ones a downloaded metadata request covered but SAT never listed.
 * completitud keeps the lists for one RFC; resumen_mes gives counts only, for both kinds of every
 * active RFC.
 */
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/data/db.h"
#include "app/core/metadatos/metadatos_internal.h"
#include "app/core/metadatos/metadatos_service.h"

namespace orvanta::metadatos {
namespace {

using interno::emisor_en_riesgo;

struct Mes {
  std::string desde;  // "YYYY-MM-01": both SAT's "YYYY-MM-DD hh:mm:ss" and the held ISO dates sort after it
  std::string hasta;  // the first day of the next month
};

Mes rango_del_mes(int anio, int mes) {
  // The year bound keeps every year, even the one after December 2100, to four digits, so each
  // string fits its 11-byte buffer: ten characters and the terminator.
  if (anio < 2000 || anio > 2100 || mes < 1 || mes > 12)
    throw ValueError("Mes inválido: " + std::to_string(anio) + "-" + std::to_string(mes) +
                     " (año entre 2000 y 2100, mes del 1 al 12)");
  char a[11], b[11];
  std::snprintf(a, sizeof a, "%04d-%02d-01", anio, mes);
  // December rolls over: month 12 of year A gives A-12-01 to (A+1)-01-01. The bounds are compared
  // as text, with the end excluded.
  std::snprintf(b, sizeof b, "%04d-%02d-01", mes == 12 ? anio + 1 : anio, mes == 12 ? 1 : mes + 1);
  return {a, b};
}

// The column that names the RFC for the kind: a constant, never text from outside.
const char* columna_rfc(const std::string& tipo) {
  if (tipo == "emitidos") return "rfc_emisor";
  if (tipo == "recibidos") return "rfc_receptor";
  throw ValueError("Tipo inválido: \"" + tipo + "\" (use emitidos o recibidos)");
}

std::string columna(SQLite::Statement& st, int i) {
  return st.getColumn(i).isNull() ? "" : st.getColumn(i).getString();
}

std::optional<std::string> opcional(SQLite::Statement& st, int i) {
  if (st.getColumn(i).isNull()) return std::nullopt;
  return st.getColumn(i).getString();
}

// Columns 0..10 of every list below, in DocumentoCotejo's order.
DocumentoCotejo leer_documento(SQLite::Statement& st) {
  DocumentoCotejo d;
  d.uuid = columna(st, 0);
  d.rfc_emisor = columna(st, 1);
  d.nombre_emisor = columna(st, 2);
  d.rfc_receptor = columna(st, 3);
  d.nombre_receptor = columna(st, 4);
  d.fecha_emision = columna(st, 5);
  d.monto_sat = opcional(st, 6);
  d.total = opcional(st, 7);
  d.efecto = opcional(st, 8);
  d.estatus = opcional(st, 9);
  d.fecha_cancelacion = opcional(st, 10);
  return d;
}

// SAT's columns 0 to 6; each query supplies column 7 itself before COLUMNAS_SAT_FIN gives columns
// 8 to 10.
constexpr const char* COLUMNAS_SAT =
    "m.uuid, m.rfc_emisor, m.nombre_emisor, m.rfc_receptor, m.nombre_receptor, m.fecha_emision, m.monto, ";
constexpr const char* COLUMNAS_SAT_FIN = ", m.efecto, m.estatus, m.fecha_cancelacion";
// The held document of a stored row, whatever the letter case the XML gave its UUID.
constexpr const char* TENIDO_DE_M = "d.uuid_cfdi IN (m.uuid, LOWER(m.uuid))";
// Totals compared as numbers in thousandths of a peso, so "1124.1" equals "1124.10"; more than half
// a cent apart is a difference.
constexpr const char* MONTOS_DISTINTOS =
    "ABS(ROUND(CAST(d.total AS REAL) * 1000) - ROUND(CAST(m.monto AS REAL) * 1000)) > 5";

std::vector<DocumentoCotejo> listar(SQLite::Database& db, const std::string& sql, const std::string& rfc,
                                    const Mes& mes, const std::string& rfc_id = {},
                                    const std::string& tipo = {}) {
  SQLite::Statement st(db, sql);
  st.bind(1, rfc);
  st.bind(2, mes.desde);
  st.bind(3, mes.hasta);
  // Only the statements that look up a request use ?4 and ?5. Binding them on a statement with
  // fewer parameters is an out-of-range bind, which SQLiteCpp reports by throwing.
  if (st.getBindParameterCount() >= 5) {
    st.bind(4, rfc_id);
    st.bind(5, tipo);
  }
  std::vector<DocumentoCotejo> out;
  while (st.executeStep()) out.push_back(leer_documento(st));
  return out;
}

std::int64_t contar(SQLite::Database& db, const std::string& sql, const std::string& rfc, const Mes& mes,
                    const std::string& rfc_id = {}, const std::string& tipo = {}) {
  SQLite::Statement st(db, sql);
  st.bind(1, rfc);
  st.bind(2, mes.desde);
  st.bind(3, mes.hasta);
  if (st.getBindParameterCount() >= 5) {
    st.bind(4, rfc_id);
    st.bind(5, tipo);
  }
  // Every query passed here is a COUNT, an EXISTS or a single expression, so it yields exactly one
  // row and the step is not checked.
  st.executeStep();
  return st.getColumn(0).getInt64();
}

struct Consultas {
  std::string sat, tenidos, cubierto, cotejo, no_listados, en_69b, rfc_en_riesgo;
};

// ?1 the RFC, ?2/?3 the month's bounds, ?4 the rfcs.id and ?5 the kind where a request is looked up.
Consultas consultas(const std::string& col) {
  const std::string m_mes = "m." + col + " = ?1 AND m.fecha_emision >= ?2 AND m.fecha_emision < ?3";
  const std::string d_mes = "d." + col + " = ?1 AND d.fecha_emision >= ?2 AND d.fecha_emision < ?3";
  const std::string solicitud =
      "SELECT 1 FROM sat_solicitudes s WHERE s.rfc_id = ?4 AND s.tipo = ?5 AND s.tipo_solicitud = 'Metadata' "
      "AND s.estado = 'descargada' AND ";
  const std::string sat_cols = std::string(COLUMNAS_SAT) + "d.total" + COLUMNAS_SAT_FIN;
  const std::string de_m = " FROM sat_metadatos m LEFT JOIN cfdi_documents d ON " + std::string(TENIDO_DE_M);
  Consultas c;
  c.sat = "SELECT COUNT(*) FROM sat_metadatos m WHERE " + m_mes;
  c.tenidos = "SELECT COUNT(*) FROM cfdi_documents d WHERE " + d_mes;
  // ?1 = ?1 is always true and only keeps the RFC parameter in the statement. The request's range
  // overlaps the month when it starts before the month's end and ends on or after its start.
  c.cubierto = "SELECT EXISTS (" + solicitud + "s.fecha_inicial < ?3 AND s.fecha_final >= ?2) AND ?1 = ?1";
  // SAT's rows of the month that go on some list, in one pass: cancelled, missing, or held with
  // another amount. Columns 11 and 12 say whether it is held and whether the amounts differ.
  const std::string distinto = "(COALESCE(d.total, '') <> '' AND " + std::string(MONTOS_DISTINTOS) + ")";
  // A held document with an empty total is never a difference, and COALESCE turns the NULL from a
  // missing SAT amount into 0. 100.00 against 100.01 is 10 thousandths apart and is listed;
  // 100.004 against 100.00 is 4 apart and is not.
  c.cotejo = "SELECT " + sat_cols + ", d.id IS NOT NULL, COALESCE(" + distinto + ", 0)" + de_m + " WHERE " +
             m_mes + " AND (m.estatus = '0' OR d.id IS NULL OR " + distinto +
             ") ORDER BY m.fecha_emision, m.uuid";
  // Held documents SAT did not list, kept only when a downloaded metadata request's range includes
  // their date; the held uuid is upper-cased to match. Column 6 is NULL, column 8 carries
  // tipo_comprobante, and columns 9 and 10 are NULL.
  c.no_listados =
      "SELECT d.uuid_cfdi, d.rfc_emisor, d.nombre_emisor, d.rfc_receptor, d.nombre_receptor, "
      "d.fecha_emision, NULL, "
      "d.total, d.tipo_comprobante, NULL, NULL FROM cfdi_documents d WHERE " +
      d_mes +
      " AND NOT EXISTS (SELECT 1 FROM sat_metadatos m WHERE m.uuid = UPPER(d.uuid_cfdi)) AND EXISTS (" +
      solicitud +
      "d.fecha_emision >= s.fecha_inicial AND d.fecha_emision <= s.fecha_final) ORDER BY d.fecha_emision, "
      "d.uuid_cfdi";
  // UNION removes duplicates, so a document that SAT listed and that is also held counts once when
  // its uuid and issuer agree.
  c.en_69b = "SELECT COUNT(*) FROM (SELECT m.uuid AS u, m.rfc_emisor AS e FROM sat_metadatos m WHERE " +
             m_mes + " UNION SELECT UPPER(d.uuid_cfdi), d.rfc_emisor FROM cfdi_documents d WHERE " + d_mes +
             ") x WHERE " + emisor_en_riesgo("x.e");
  // ?2 = ?2 and ?3 = ?3 give the statement the parameters contar always binds.
  c.rfc_en_riesgo = "SELECT " + emisor_en_riesgo("?1") + " AND ?2 = ?2 AND ?3 = ?3";
  return c;
}

struct Rfc {
  std::string id, rfc;
};

Completitud calcular(SQLite::Database& db, const Rfc& rfc, const std::string& tipo, int anio, int mes,
                     bool con_listas) {
  const Mes rango = rango_del_mes(anio, mes);
  const Consultas q = consultas(columna_rfc(tipo));
  Completitud c;
  c.rfc_id = rfc.id;
  c.rfc = rfc.rfc;
  c.tipo = tipo;
  c.anio = anio;
  c.mes = mes;
  c.cubierto = contar(db, q.cubierto, rfc.rfc, rango, rfc.id, tipo) != 0;
  c.sat = contar(db, q.sat, rfc.rfc, rango);
  c.tenidos = contar(db, q.tenidos, rfc.rfc, rango);
  // Issued documents all have the RFC itself as issuer: the month need not be read when it is clean.
  const bool sin_riesgo = tipo == "emitidos" && contar(db, q.rfc_en_riesgo, rfc.rfc, rango) == 0;
  // For recibidos the month is always counted.
  c.en_69b = sin_riesgo ? 0 : contar(db, q.en_69b, rfc.rfc, rango);
  {
    SQLite::Statement st(db, q.cotejo);
    st.bind(1, rfc.rfc);
    st.bind(2, rango.desde);
    st.bind(3, rango.hasta);
    while (st.executeStep()) {
      const bool tenido = st.getColumn(11).getInt() != 0;
      const bool distinto = st.getColumn(12).getInt() != 0;
      const std::string estatus = columna(st, 9);
      DocumentoCotejo d = leer_documento(st);
      // A held document with another amount is listed even when cancelled, so it can also land in
      // cancelados. A difference needs the document held, so faltantes never shares a row with it;
      // d is copied here before being moved below.
      if (tenido && distinto) c.diferencias.push_back(d);
      if (estatus == "0")
        c.cancelados.push_back(std::move(d));
      else if (!tenido)
        c.faltantes.push_back(std::move(d));
    }
  }
  c.no_listados = listar(db, q.no_listados, rfc.rfc, rango, rfc.id, tipo);
  // Counted before the lists are emptied, so the counts hold even when con_listas is false.
  c.num_faltantes = static_cast<std::int64_t>(c.faltantes.size());
  c.num_cancelados = static_cast<std::int64_t>(c.cancelados.size());
  c.num_no_listados = static_cast<std::int64_t>(c.no_listados.size());
  c.num_diferencias = static_cast<std::int64_t>(c.diferencias.size());
  if (!con_listas) {
    // The window's table shows the counts only.
    c.faltantes.clear();
    c.cancelados.clear();
    c.no_listados.clear();
    c.diferencias.clear();
  }
  return c;
}

}  // namespace

Completitud completitud(const std::string& rfc_id, const std::string& tipo, int anio, int mes) {
  // Both checks throw ValueError before a session is opened.
  columna_rfc(tipo);
  rango_del_mes(anio, mes);
  auto s = db::get_session();
  SQLite::Statement st(s.db(), "SELECT id, rfc FROM rfcs WHERE id = ?");
  st.bind(1, rfc_id);
  if (!st.executeStep()) throw ValueError("RFC no encontrado: " + rfc_id);
  const Rfc rfc{st.getColumn(0).getString(), st.getColumn(1).getString()};
  return calcular(s.db(), rfc, tipo, anio, mes, true);
}

std::vector<Completitud> resumen_mes(int anio, int mes, const std::optional<cancel::Token>& cancel) {
  rango_del_mes(anio, mes);
  auto s = db::get_session();
  std::vector<Rfc> rfcs;
  {
    SQLite::Statement st(s.db(), "SELECT id, rfc FROM rfcs WHERE is_active ORDER BY rfc");
    while (st.executeStep()) rfcs.push_back({st.getColumn(0).getString(), st.getColumn(1).getString()});
  }
  std::vector<Completitud> out;
  for (const auto& rfc : rfcs) {
    // Checked between RFCs, so a stopped run returns the RFCs already finished, two entries each,
    // emitidos then recibidos.
    if (cancel && cancel->pedida()) break;
    for (const char* tipo : {"emitidos", "recibidos"})
      out.push_back(calcular(s.db(), rfc, tipo, anio, mes, false));
  }
  return out;
}

}  // namespace orvanta::metadatos
