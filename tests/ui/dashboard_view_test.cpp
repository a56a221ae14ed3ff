/*
 * Checks the dashboard's figures as read from a temporary database: the semáforo distribution and
 * its percentages, the validated count, the five counter cards, the ten newest documents and where
 * each one's semáforo came from. The tests call cargar_kpis, then derive distribucion, validados
 * and tarjetas from the returned Kpis. documentos_recientes is read separately. The view-model's
 * own reading starts at componentComplete and is repeated by cargar. The last test checks that a
 * database error empties what the view-model shows and sets its failure flag.
 */
#include "app/ui/dashboard_view.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::dashboard_view {
namespace {

using test::add_doc;
using test::at;
using test::numbered_uuid;

// Each test gets its own temporary database through db_.
class Dashboard : public ::testing::Test {
 protected:
  test::TempDatabase db_;
};

// Joins each bucket's name and detail so a whole distribution compares as one vector.
std::vector<std::string> detalles(const Kpis& k) {
  std::vector<std::string> out;
  for (const auto& f : distribucion(k)) out.push_back(f.nombre + ": " + f.detalle);
  return out;
}

// The five semáforo buckets appear in fixed order even with no documents, and a zero total gives
// 0% in every bucket.
TEST_F(Dashboard, EmptyDatabaseShowsZerosEverywhere) {
  Kpis k = cargar_kpis();
  EXPECT_EQ(k.total_docs, 0);
  EXPECT_EQ(k.total_rfcs, 0);
  EXPECT_EQ(k.total_lotes, 0);
  EXPECT_EQ(k.por_semaforo.size(), 5u);
  EXPECT_EQ(detalles(k),
            (std::vector<std::string>{"Verde: 0 CFDI · 0%", "Amarillo: 0 CFDI · 0%", "Rojo: 0 CFDI · 0%",
                                      "Gris: 0 CFDI · 0%", "Pendiente: 0 CFDI · 0%"}));
  EXPECT_TRUE(documentos_recientes().empty());
  auto cards = tarjetas(k);
  ASSERT_EQ(cards.size(), 5u);
  for (const auto& c : cards) EXPECT_EQ(c.valor, 0) << c.titulo;
}

TEST_F(Dashboard, DistributionPercentagesAndValidatedCount) {
  struct Case {
    std::vector<std::string> semaforos;
    std::vector<std::string> expected;
    std::int64_t validados;
  };
  // Percentages are truncated: 1 of 3 is 33, 1 of 7 is 14, 6 of 7 is 85. Every document not
  // pending counts as validated, gris included: two verde and one gris give 3.
  const Case cases[] = {
      {{"pendiente", "pendiente", "pendiente"},
       {"Verde: 0 CFDI · 0%", "Amarillo: 0 CFDI · 0%", "Rojo: 0 CFDI · 0%", "Gris: 0 CFDI · 0%",
        "Pendiente: 3 CFDI · 100%"},
       0},
      {{"verde", "amarillo", "rojo"},
       {"Verde: 1 CFDI · 33%", "Amarillo: 1 CFDI · 33%", "Rojo: 1 CFDI · 33%", "Gris: 0 CFDI · 0%",
        "Pendiente: 0 CFDI · 0%"},
       3},
      {{"verde", "verde", "gris"},  // 66.7 and 33.3 both round down
       {"Verde: 2 CFDI · 66%", "Amarillo: 0 CFDI · 0%", "Rojo: 0 CFDI · 0%", "Gris: 1 CFDI · 33%",
        "Pendiente: 0 CFDI · 0%"},
       3},
      {{"gris", "pendiente", "pendiente", "pendiente", "pendiente", "pendiente", "pendiente"},
       {"Verde: 0 CFDI · 0%", "Amarillo: 0 CFDI · 0%", "Rojo: 0 CFDI · 0%", "Gris: 1 CFDI · 14%",
        "Pendiente: 6 CFDI · 85%"},
       1},
  };
  // n keeps uuids unique across cases even though the table is emptied each time.
  int n = 0;
  for (const auto& c : cases) {
    {
      // The table is emptied in a committed session so each case counts only its own documents.
      auto s = db::get_session();
      s.db().exec("DELETE FROM cfdi_documents");
      s.commit();
    }
    for (const auto& sem : c.semaforos) add_doc({.uuid = numbered_uuid(++n), .semaforo = sem});
    Kpis k = cargar_kpis();
    EXPECT_EQ(k.total_docs, static_cast<std::int64_t>(c.semaforos.size()));
    EXPECT_EQ(detalles(k), c.expected);
    EXPECT_EQ(validados(k), c.validados);
    EXPECT_EQ(tarjetas(k)[3].titulo, "Validados");
    EXPECT_EQ(tarjetas(k)[3].valor, c.validados);
  }
}

TEST_F(Dashboard, CountersAndTheirCards) {
  test::add_rfc("AAA010101AAA", true);
  test::add_rfc("BBB010101BBB", true);
  test::add_rfc("CCC010101CCC", false);  // inactive RFCs are not counted
  test::add_batch("uno", "completed");
  add_doc({.uuid = numbered_uuid(1), .semaforo = "verde"});
  Kpis k = cargar_kpis();
  auto cards = tarjetas(k);
  ASSERT_EQ(cards.size(), 5u);
  struct Expected {
    const char* titulo;
    std::int64_t valor;
    const char* color;
    const char* icono;
  };
  // The cards keep a fixed order, title, colour and icon. The batch counts as one lot, and only
  // the two active RFCs count.
  const Expected expected[] = {
      {"CFDI importados", 1, "#0b6e4f", "description_outlined"},
      {"RFC activos", 2, "#1565c0", "badge"},
      {"Lotes", 1, "#6a1b9a", "folder"},
      {"Validados", 1, "#2e7d32", "verified"},
      {"Emisor en lista 69-B", 0, "#f9a825", "gpp_maybe"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(cards[i].titulo, expected[i].titulo);
    EXPECT_EQ(cards[i].valor, expected[i].valor) << expected[i].titulo;
    EXPECT_EQ(cards[i].color, expected[i].color);
    EXPECT_EQ(cards[i].icono, expected[i].icono);
  }
}

TEST_F(Dashboard, RecentDocumentsAreTheTenNewestWithTheirCells) {
  // Twelve documents at instants 1 to 12, plus two newer ones at 30 and 20 that must lead the
  // list.
  for (int i = 1; i <= 12; ++i) add_doc({.uuid = numbered_uuid(i), .created_at = at(i)});
  add_doc({.uuid = "f0f0f0f0-1111-4222-8333-444455556666",
           .semaforo = "rojo",
           .created_at = at(30),
           .total = std::nullopt,
           .fecha = std::nullopt});
  add_doc({.uuid = "a1a1a1a1-1111-4222-8333-444455556666",
           .semaforo = "verde",
           .created_at = at(20),
           .total = "1160.50",
           .fecha = "2024-02-29T10:11:12"});
  auto rows = documentos_recientes();
  ASSERT_EQ(rows.size(), 10u);
  // Uuids are cut to their first 13 characters plus an ellipsis. A missing total shows "0", a
  // missing date shows empty text, and a present date keeps only its date part.
  EXPECT_EQ(rows[0].uuid, "f0f0f0f0-1111…");
  EXPECT_EQ(rows[0].semaforo, "rojo");
  EXPECT_EQ(rows[0].total, "0");
  EXPECT_EQ(rows[0].fecha, "");
  EXPECT_EQ(rows[1].uuid, "a1a1a1a1-1111…");
  EXPECT_EQ(rows[1].total, "1160.50");
  EXPECT_EQ(rows[1].fecha, "2024-02-29");
  EXPECT_EQ(rows[1].emisor, "AAA010101AAA");
  EXPECT_EQ(rows[1].receptor, "BBB010101BBB");
  // Then documents 12 down to 5: the four oldest are left out.
  for (int i = 2; i < 10; ++i) EXPECT_EQ(rows[i].uuid, numbered_uuid(14 - i).substr(0, 13) + "…") << i;
}

// Where each recent document's semáforo came from, as stored beside it; nothing for a document no
// source has set, or for a value this version does not know.
TEST_F(Dashboard, RecentDocumentsSayWhereTheirSemaforoCameFrom) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"servicio", "Servicio SAT"},
      {"metadatos", "Metadatos SAT"},
      {"lista_69b", "Lista 69-B"},
      {std::nullopt, ""},
      {"otro", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto uuid = numbered_uuid(static_cast<int>(i) + 1);
    add_doc({.uuid = uuid, .semaforo = "verde", .created_at = at(static_cast<int>(i) + 1)});
    if (cases[i].first) {
      // The origin column is set with a direct UPDATE, which must change exactly one row.
      SQLite::Database raw(db_.file().string(), SQLite::OPEN_READWRITE);
      SQLite::Statement q(raw, "UPDATE cfdi_documents SET semaforo_origen = ? WHERE uuid_cfdi = ?");
      q.bind(1, *cases[i].first);
      q.bind(2, uuid);
      ASSERT_EQ(q.exec(), 1);
    }
  }
  const auto rows = documentos_recientes();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Newest first: the last document added leads.
    EXPECT_EQ(rows[std::size(cases) - 1 - i].origen, cases[i].second) << i;
  }
  // The view-model reads on componentComplete. Row 4 is the oldest document, the first case.
  DashboardViewModel vm;
  vm.componentComplete();
  EXPECT_EQ(vm.recientes()->valor(4, "origen").toString().toStdString(), "Servicio SAT");
}

TEST_F(Dashboard, ViewModelReadsOnCreationAndStaysEmptyOnADatabaseFailure) {
  add_doc({.uuid = numbered_uuid(1), .semaforo = "amarillo"});
  DashboardViewModel vm;
  vm.componentComplete();
  EXPECT_FALSE(vm.fallo());
  ASSERT_EQ(vm.tarjetasQml().size(), 5);
  EXPECT_EQ(vm.tarjetasQml()[0].toMap()["valor"].toString(), "1");
  // Entry 1 is the Amarillo bucket, holding the single document as 100%.
  EXPECT_EQ(vm.distribucionQml()[1].toMap()["detalle"].toString(), QString::fromUtf8("1 CFDI · 100%"));
  EXPECT_EQ(vm.recientes()->filas(), 1);

  {
    SQLite::Database raw(db_.file().string(), SQLite::OPEN_READWRITE);
    raw.exec("DROP TABLE cfdi_documents");
  }
  // With the table dropped, reloading sets the failure flag and empties the cards and rows instead
  // of keeping the earlier values.
  vm.cargar();
  EXPECT_TRUE(vm.fallo());
  EXPECT_TRUE(vm.tarjetasQml().isEmpty());
  EXPECT_EQ(vm.recientes()->filas(), 0);
}

}  // namespace
}  // namespace orvanta::dashboard_view
