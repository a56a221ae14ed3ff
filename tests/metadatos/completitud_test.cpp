/*
 * Tests the monthly completeness check for one RFC, the summary of a month over every active RFC,
 * and the export of the check to a workbook. The check compares SAT metadata records with the
 * documents held in cfdi_documents. The fixture writes rows straight into a temporary database:
 * one January request, eight metadata records and seven held documents. Each test then calls
 * completitud, resumen_mes or exportar_xlsx and checks the lists of missing, cancelled, unlisted
 * and mismatched documents. Coverage depends on the sat_solicitudes rows, so one test deletes and
 * reinserts them. The 69-B counts depend on the list stored through the fixture's lista helper.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/base/cancel.h"
#include "app/core/base/text.h"
#include "app/core/metadatos/metadatos_service.h"
#include "tests/metadatos/metadatos_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_dump.h"

namespace orvanta::metadatos {
namespace {

using namespace test::metadatos_fixture;

constexpr const char* CLIENTE = "CLI010101AAA";
constexpr const char* OTRO = "OTR010101BBB";
constexpr const char* SIMULADORA = "SIM010101CCC";

// Appends a two-character tag to a fixed upper-case prefix, so u("02") and u("90") differ only in
// their last two characters.
std::string u(const std::string& tag) { return "6B9F3E2A-1C4D-4E5F-8A7B-0000000000" + tag; }

// Keeps the documents' order, so one vector comparison checks both which UUIDs a list holds and
// their sequence.
std::vector<std::string> uuids(const std::vector<DocumentoCotejo>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d.uuid);
  return out;
}

// January 2024 of one client's issued documents: held, missing, cancelled, unknown to SAT and
// mismatched, with neighbours (February, received, another RFC) that must not count.
struct Completitud_ : ::testing::Test {
  // Besides the database, db_.dir() gives the directory the export tests write their workbooks
  // into.
  test::TempDatabase db_;

  void SetUp() override {
    insertar_rfc("r1", CLIENTE);
    // A full-January emitidos request with the helper's default Metadata type and descargada
    // state; it makes the month cubierto in the first test.
    insertar_solicitud("m-ene", "r1", CLIENTE, "emitidos", "2024-01-01T00:00:00", "2024-01-31T23:59:59");
    // Records 01 and 06 sit on the first and last second of January; 03 and 04 carry estatus "0"
    // and a cancellation date. 07 falls in February and 08 is received by CLIENTE, so neither
    // counts: sat for January emitidos is 6 (01 to 06).
    guardar({
        registro(u("01"), CLIENTE, OTRO, "2024-01-01 00:00:00", "1124.1"),
        registro(u("02"), CLIENTE, OTRO, "2024-01-10 12:00:00", "300.00"),
        registro(u("03"), CLIENTE, OTRO, "2024-01-11 12:00:00", "80.00", "0", "2024-01-20 08:00:00"),
        registro(u("04"), CLIENTE, OTRO, "2024-01-12 12:00:00", "90.00", "0", "2024-01-21 08:00:00"),
        registro(u("05"), CLIENTE, OTRO, "2024-01-13 12:00:00", "500.00"),
        registro(u("06"), CLIENTE, OTRO, "2024-01-31 23:59:59", "200.00"),
        registro(u("07"), CLIENTE, OTRO, "2024-02-01 00:00:00", "1.00"),
        registro(u("08"), OTRO, CLIENTE, "2024-01-14 12:00:00", "1.00"),
    });
    // 01 is held in lower case with total "1124.10" against SAT's "1124.1", and it must still
    // match. The test expects 06's 200.004 against 200.00 not to count as a difference, while 05's
    // one-cent gap does.
    insertar({text::lower(u("01")), CLIENTE, OTRO, "2024-01-01T00:00:00", "1124.10"});
    insertar({u("03"), CLIENTE, OTRO, "2024-01-11T12:00:00", "80.00"});
    insertar({u("05"), CLIENTE, OTRO, "2024-01-13T12:00:00", "500.01"});
    insertar({u("06"), CLIENTE, OTRO, "2024-01-31T23:59:59", "200.004"});
    insertar({u("90"), CLIENTE, OTRO, "2024-01-25T09:00:00", "45.00"});  // SAT does not list it
    insertar({u("91"), CLIENTE, OTRO, "2024-02-01T00:00:00", "45.00"});  // February
    insertar({u("92"), OTRO, CLIENTE, "2024-01-25T09:00:00", "45.00"});  // received
  }
};

TEST_F(Completitud_, AMonthOfHeldMissingCancelledUnlistedAndMismatchedDocuments) {
  // tenidos is 5: held 01, 03, 05, 06 and 90. Only 02 is missing, because 04 is cancelled and goes
  // to cancelados even though it is not held.
  const Completitud c = completitud("r1", "emitidos", 2024, 1);
  EXPECT_EQ(c.rfc, CLIENTE);
  EXPECT_TRUE(c.cubierto);
  EXPECT_EQ(c.sat, 6);
  EXPECT_EQ(c.tenidos, 5);
  EXPECT_EQ(uuids(c.faltantes), std::vector<std::string>{u("02")});
  EXPECT_EQ(uuids(c.cancelados), (std::vector<std::string>{u("03"), u("04")}));
  // cancelados lists 03 before 04. 03 is held, so its total is filled in; 04 is known only from
  // SAT, so its total is empty.
  EXPECT_EQ(c.cancelados[0].fecha_cancelacion, "2024-01-20 08:00:00");
  EXPECT_EQ(c.cancelados[0].total, "80.00") << "held";
  EXPECT_FALSE(c.cancelados[1].total.has_value()) << "not held: listed as cancelled only";
  EXPECT_EQ(uuids(c.no_listados), std::vector<std::string>{u("90")});
  ASSERT_EQ(uuids(c.diferencias), std::vector<std::string>{u("05")});
  EXPECT_EQ(c.diferencias[0].monto_sat, "500.00");
  EXPECT_EQ(c.diferencias[0].total, "500.01");
  // No 69-B list is stored in this test, so nothing is counted as at risk.
  EXPECT_EQ(c.en_69b, 0);
  // completitud fills both the lists and their counts; resumen_mes, tested below, fills only the
  // counts.
  EXPECT_EQ(c.num_faltantes, 1);

  // The JSON entries for missing documents carry SAT's monto, receiver name and estatus from the
  // metadata record; the name "Receptor " plus the RFC comes from the registro helper.
  const auto j = to_json(c);
  EXPECT_EQ(j["sat"], 6);
  EXPECT_EQ(j["tenidos"], 5);
  EXPECT_EQ(j["cubierto"], true);
  EXPECT_EQ(j["tipo"], "emitidos");
  EXPECT_EQ(j["anio"], 2024);
  EXPECT_EQ(j["mes"], 1);
  EXPECT_EQ(j["faltantes"][0]["uuid"], u("02"));
  EXPECT_EQ(j["faltantes"][0]["monto"], "300.00");
  EXPECT_EQ(j["faltantes"][0]["nombre_receptor"], std::string("Receptor ") + OTRO);
  EXPECT_EQ(j["faltantes"][0]["estatus"], "1");
  EXPECT_EQ(j["cancelados"][1]["fecha_cancelacion"], "2024-01-21 08:00:00");
  EXPECT_EQ(j["no_listados"][0]["total"], "45.00");
}

// "Not listed" means something only where SAT was asked for that period.
TEST_F(Completitud_, OnlyACoveredPeriodListsDocumentsSatDoesNotKnow) {
  // One request row per case; cubierto and no_listados are the expected January emitidos results
  // with only that request stored.
  struct Caso {
    const char* nombre;
    const char* inicio;
    const char* fin;
    const char* tipo_solicitud;
    const char* estado;
    bool cubierto;
    std::size_t no_listados;
  };
  // The first-half request still makes the month cubierto, but 90 (25 January) falls outside it,
  // so nothing is unlisted. A request starting in December spans all of January, so 90 is listed.
  // CFDI-type, pending and February requests do not cover the month.
  const std::vector<Caso> casos = {
      {"primera quincena", "2024-01-01T00:00:00", "2024-01-15T23:59:59", "Metadata", "descargada", true, 0},
      {"desde diciembre", "2023-12-01T00:00:00", "2024-01-31T23:59:59", "Metadata", "descargada", true, 1},
      {"solicitud de XML", "2024-01-01T00:00:00", "2024-01-31T23:59:59", "CFDI", "descargada", false, 0},
      {"sin descargar", "2024-01-01T00:00:00", "2024-01-31T23:59:59", "Metadata", "pendiente", false, 0},
      {"otro mes", "2024-02-01T00:00:00", "2024-02-29T23:59:59", "Metadata", "descargada", false, 0},
  };
  // Removes SetUp's m-ene request so only each case's row decides coverage. The delete at the end
  // of the loop clears the reused id "s" before the next case.
  db::with_write_retry([](db::Session& s) { s.db().exec("DELETE FROM sat_solicitudes"); });
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    insertar_solicitud("s", "r1", CLIENTE, "emitidos", c.inicio, c.fin, c.tipo_solicitud, c.estado);
    const Completitud r = completitud("r1", "emitidos", 2024, 1);
    EXPECT_EQ(r.cubierto, c.cubierto);
    EXPECT_EQ(r.no_listados.size(), c.no_listados);
    EXPECT_EQ(r.sat, 6) << "SAT's count is what is stored either way";
    db::with_write_retry([](db::Session& s) { s.db().exec("DELETE FROM sat_solicitudes"); });
  }
  insertar_solicitud("s", "r1", CLIENTE, "recibidos", "2024-01-01T00:00:00", "2024-01-31T23:59:59");
  EXPECT_FALSE(completitud("r1", "emitidos", 2024, 1).cubierto) << "another kind does not cover";
}

TEST_F(Completitud_, ReceivedDocumentsAndIssuersOnThe69bList) {
  // OTRO is the issuer of record 08 (SAT) and of held document 92, the only received January
  // documents.
  lista({contribuyente(OTRO, "Presunto")});
  const Completitud c = completitud("r1", "recibidos", 2024, 1);
  EXPECT_EQ(c.sat, 1);
  EXPECT_EQ(c.tenidos, 1);
  EXPECT_EQ(uuids(c.faltantes), std::vector<std::string>{u("08")});
  // Counts each document once, whether SAT lists it or it is held: 08 plus 92 gives 2.
  EXPECT_EQ(c.en_69b, 2) << "one SAT lists, one held";
  // No recibidos request is stored, so the month is not covered and no unlisted documents are
  // reported.
  EXPECT_FALSE(c.cubierto);
  EXPECT_TRUE(c.no_listados.empty());
  // Only 92 is both held and issued by an RFC on the list.
  EXPECT_EQ(documentos_en_69b(), 1) << "held documents only";
  // The list is replaced whole. OTRO's new situation, Desvirtuado, is not a risk, and SIMULADORA
  // has no documents, so both counts fall to 0.
  lista({contribuyente(SIMULADORA, "Definitivo"), contribuyente(OTRO, "Desvirtuado")});
  EXPECT_EQ(completitud("r1", "recibidos", 2024, 1).en_69b, 0);
  EXPECT_EQ(completitud("r1", "emitidos", 2024, 1).en_69b, 0);
  lista({contribuyente(CLIENTE, "Presunto")});
  // With CLIENTE at risk, the emitidos side has SAT's 01 to 06 plus held-only 90. The held 01, 03,
  // 05 and 06 are not counted twice, giving 7.
  EXPECT_EQ(completitud("r1", "emitidos", 2024, 1).en_69b, 7) << "six SAT lists, one only held; each once";
}

TEST_F(Completitud_, RefusesWhatItCannotAnswer) {
  // Each case pairs a call with the exact text test::failure_of reports: an unknown RFC id, a kind
  // other than emitidos or recibidos, and month 13.
  const std::vector<std::pair<std::function<void()>, std::string>> casos = {
      {[] { completitud("no-existe", "emitidos", 2024, 1); }, "ValueError: RFC no encontrado: no-existe"},
      {[] { completitud("r1", "otros", 2024, 1); },
       "ValueError: Tipo inválido: \"otros\" (use emitidos o recibidos)"},
      {[] { completitud("r1", "emitidos", 2024, 13); },
       "ValueError: Mes inválido: 2024-13 (año entre 2000 y 2100, mes del 1 al 12)"},
  };
  for (const auto& [llamada, esperado] : casos) EXPECT_EQ(test::failure_of(llamada), esperado);
}

// r2 is active and r3 is inactive, so only CLIENTE and OTRO each appear twice, once per kind: 4
// entries.
TEST_F(Completitud_, TheMonthsSummaryCountsEveryActiveRfcAndStopsWhenCancelled) {
  insertar_rfc("r2", OTRO);
  insertar_rfc("r3", SIMULADORA, false);
  const auto resumen = resumen_mes(2024, 1);
  ASSERT_EQ(resumen.size(), 4u) << "two active RFCs, both kinds";
  const auto& cli = *std::find_if(resumen.begin(), resumen.end(), [](const Completitud& c) {
    return c.rfc == CLIENTE && c.tipo == "emitidos";
  });
  EXPECT_EQ(cli.sat, 6);
  EXPECT_EQ(cli.tenidos, 5);
  EXPECT_EQ(cli.num_faltantes, 1);
  EXPECT_EQ(cli.num_cancelados, 2);
  EXPECT_EQ(cli.num_no_listados, 1);
  EXPECT_EQ(cli.num_diferencias, 1);
  // The summary carries counts only: num_faltantes is 1 while the faltantes list is empty.
  EXPECT_TRUE(cli.faltantes.empty());
  const auto& otro = *std::find_if(resumen.begin(), resumen.end(), [](const Completitud& c) {
    return c.rfc == OTRO && c.tipo == "emitidos";
  });
  // For OTRO as issuer, SAT lists 08 and 92 is held, both from January; 08 is missing. No request
  // exists for r2, so nothing is unlisted.
  EXPECT_EQ(otro.sat, 1);
  EXPECT_EQ(otro.tenidos, 1);
  EXPECT_EQ(otro.num_faltantes, 1);
  EXPECT_EQ(otro.num_no_listados, 0) << "no request covers it";

  // A token whose stop was requested before the call makes resumen_mes return an empty summary.
  cancel::Token token;
  token.pedir();
  EXPECT_TRUE(resumen_mes(2024, 1, token).empty());
}

TEST_F(Completitud_, ExportsTheListsAsAWorkbook) {
  const Completitud c = completitud("r1", "emitidos", 2024, 1);
  // The export writes into the test database's directory, which the test then reads back through
  // the xlsx dump helper.
  const auto destino = db_.dir() / "completitud.xlsx";
  exportar_xlsx(c, destino);
  const auto hojas = test::leer_xlsx(test::read_file(destino));
  ASSERT_EQ(hojas.size(), 4u);
  std::vector<std::string> nombres;
  for (const auto& h : hojas) nombres.push_back(h.nombre);
  EXPECT_EQ(nombres, (std::vector<std::string>{"Faltantes", "Cancelados", "No listados", "Diferencias"}));
  // Returns an empty cell when the reference is absent, so a missing cell fails the comparison
  // instead of reading out of range.
  auto celda = [&](std::size_t hoja, const std::string& ref) -> test::XlsxCelda {
    for (const auto& x : hojas[hoja].celdas)
      if (x.ref == ref) return x;
    return {};
  };
  // A1 holds the sheet title built from the RFC, the kind and the year-month; data rows start at
  // row 4, where A4 is the first missing document.
  EXPECT_EQ(celda(0, "A1").valor, std::string("Faltantes — ") + CLIENTE + " · emitidos · 2024-01");
  EXPECT_EQ(celda(0, "A4").valor, u("02"));
  EXPECT_TRUE(celda(0, "G4").numero);
  // The amount is written as a number, so 300.00 reads back as "300". Number format 4 is the
  // built-in two-decimal format with thousands separators.
  EXPECT_EQ(celda(0, "G4").valor, "300");
  EXPECT_EQ(celda(0, "G4").num_fmt, 4);
  // Row 5 of the Cancelados sheet is the second cancelled document, 04, whose cancellation date is
  // 21 January.
  EXPECT_EQ(celda(1, "J5").valor, "Cancelado");
  EXPECT_EQ(celda(1, "K5").valor, "2024-01-21 08:00:00");
  // H4 on the Diferencias sheet is the held total of 05.
  EXPECT_EQ(celda(3, "H4").valor, "500.01");
}

TEST_F(Completitud_, WorkbookAmountsCarryNoBinaryTail) {
  // The workbook writer prints 83322.74 as 83322.74000000001; the cell must hold the amount itself.
  Completitud c;
  c.rfc = CLIENTE;
  c.tipo = "recibidos";
  c.anio = 2024;
  c.mes = 7;
  DocumentoCotejo d;
  d.uuid = u("09");
  d.monto_sat = "83322.74";
  d.total = "83322.75";
  c.diferencias.push_back(d);
  const auto destino = db_.dir() / "colas.xlsx";
  exportar_xlsx(c, destino);
  const auto hojas = test::leer_xlsx(test::read_file(destino));
  ASSERT_EQ(hojas.size(), 4u);
  std::vector<std::string> valores;
  for (const auto& x : hojas[3].celdas)
    if (x.numero) valores.push_back(x.valor);
  EXPECT_EQ(valores, (std::vector<std::string>{"83322.74", "83322.75"}));
}

}  // namespace
}  // namespace orvanta::metadatos
