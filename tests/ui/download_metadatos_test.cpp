// Scheduled downloads that also ask SAT for its metadata of the period.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <chrono>

#include "app/core/base/timeutil.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "app/core/download/download_scheduler.h"
#include "app/ui/download_view.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::download_view {
namespace {

namespace ds = download_scheduler;
using test::click;
using test::item_named;
using test::text_of;
using test::wait_until;

// An RFC whose e.firma is valid around the test's clock (2024-03-15), so that it can be scheduled.
std::string rfc_programable() {
  // The RFC row is created first because the stored e.firma refers to it through the generated id.
  rfc_service::RfcInput in;
  in.rfc = "AAA010101AAA";
  const auto rfc = rfc_service::crear_rfc(in);
  models::Fiel f;
  f.rfc_id = rfc.id;
  f.cert_b64 = "AA==";
  f.encrypted_key = models::Bytes(96, 0);
  f.valid_from = "2023-01-01T00:00:00+00:00";
  f.valid_to = "2027-01-01T00:00:00+00:00";
  // with_write_retry runs the insert inside a write session.
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), f); });
  return rfc.id;
}

TEST(DownloadTexts, AScheduledDownloadCarriesItsMetadataChoice) {
  ds::DownloadConfig c;
  c.id = "1";
  c.rfc = "AAA010101AAA";
  c.tipo = "emitidos";
  // activo is never set here, so both rounds show that entrada_config copies metadatos without
  // touching the switch.
  for (bool metadatos : {false, true}) {
    c.metadatos = metadatos;
    EXPECT_EQ(entrada_config(c).metadatos, metadatos);
    EXPECT_TRUE(entrada_config(c).activo) << "the metadata choice is not the on/off switch";
  }
}

class DownloadMetadatos : public test::WindowTest {
 protected:
  void abrir_descargas() {
    open();
    go(5);
    ASSERT_EQ(view_name(), "vista_descargas");
    QQuickTest::qWaitForPolish(window());
  }
  // As a member, the fixed clock is in place before the test body opens the window and lasts as
  // long as the fixture.
  timeutil::ScopedClock clock_{[] {
    return std::chrono::system_clock::from_time_t(1710504000);  // 2024-03-15 12:00 UTC
  }};
};

// The form's "También metadatos" goes with the new configuration, and each listed configuration shows
// what is stored and changes only that when its box is clicked: the download stays switched on.
TEST_F(DownloadMetadatos, TheFormAndTheListShowWhatIsStored) {
  rfc_programable();
  abrir_descargas();
  QQuickItem* casilla = item_named(view(), "metadatosAuto");
  ASSERT_NE(casilla, nullptr);
  EXPECT_EQ(text_of(casilla), "También metadatos");
  EXPECT_FALSE(casilla->property("checked").toBool());
  // The box is checked by setting its property, so only the add button is driven through the
  // window.
  casilla->setProperty("checked", true);
  click(window(), item_named(view(), "botonAgregar"));
  // Adding stores the configuration, so the test waits until exactly one is listed before reading
  // the view.
  ASSERT_TRUE(wait_until([&] { return ds::listar_configs().size() == 1u; }));

  // Round 0 finds the stored value true and clicks the box in the list; round 1 checks that the
  // rebuilt view shows the toggled value while activo stays true.
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    // Each change rebuilds the view.
    ASSERT_TRUE(wait_until([&] { return item_named(view(), "config_0") != nullptr; }));
    QQuickTest::qWaitForPolish(window());
    const auto guardada = ds::listar_configs().at(0);
    EXPECT_TRUE(guardada.activo) << vuelta;
    QQuickItem* en_lista = item_named(item_named(view(), "config_0"), "metadatosConfig");
    ASSERT_NE(en_lista, nullptr);
    EXPECT_EQ(text_of(en_lista), "Metadatos");
    EXPECT_EQ(en_lista->property("checked").toBool(), guardada.metadatos) << vuelta;
    if (vuelta == 0) {
      // The old root is kept only for comparison: the click rebuilds the view, and the loop waits
      // for a different root before looking for config_0 again.
      QQuickItem* antes = view();
      click(window(), en_lista);
      ASSERT_TRUE(wait_until([&] { return view() != antes; }));
    }
  }
}

TEST(DownloadRequestRows, SayWhetherTheRequestIsOfMetadata) {
  models::SatSolicitud s;
  s.rfc = "AAA010101AAA";
  s.fecha_inicial = "2024-04-01T00:00:00";
  s.fecha_final = "2024-04-30T23:59:59";
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"emitidos", "CFDI"}, "Emitidos"},
      {{"recibidos", "CFDI"}, "Recibidos"},
      {{"emitidos", "Metadata"}, "Emitidos · metadatos"},
      {{"recibidos", "Metadata"}, "Recibidos · metadatos"},
  };
  // Each case sets both fields of one request; the label gains " · metadatos" only when
  // tipo_solicitud is "Metadata", whichever of emitidos or recibidos is set.
  for (const auto& [entrada, esperado] : cases) {
    s.tipo = entrada.first;
    s.tipo_solicitud = entrada.second;
    EXPECT_EQ(fila_solicitud(s).tipo, esperado) << entrada.first << " " << entrada.second;
  }
}

}  // namespace
}  // namespace orvanta::download_view
