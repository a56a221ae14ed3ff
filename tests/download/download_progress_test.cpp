// A download the user follows and stops: the steps and package counts a run reports, and a stop between
// packages or during the wait for SAT that keeps what was imported and leaves the request resumable.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "app/core/download/download_service.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"
#include "tests/support/uuid.h"

namespace orvanta::download_service::seguimiento {
namespace {

using namespace std::chrono;
using test::Operacion;
using test::Verificacion;

// The registered RFC, and the emisor of every CFDI in the packages.
constexpr const char* RFC = "AAA010101AAA";

// The start of a local calendar date, as a FechaHora.
FechaHora dia(int y, unsigned m, unsigned d) { return local_days{year{y} / month{m} / day{d}}; }

// A zip of count CFDIs with consecutive numbered uuids starting at first, one XML file per uuid.
// For example, paquete(3, 2) holds uuids 3 and 4, so the three packages made in SetUp share no
// document.
std::string paquete(int first, int count) {
  std::vector<test::ZipMember> members;
  for (int i = first; i < first + count; ++i) {
    test::CfdiFields f;
    f.uuid = test::numbered_uuid(i);
    f.rfc_emisor = RFC;
    members.push_back({f.uuid + ".xml", test::cfdi_xml(f)});
  }
  return test::make_zip(members);
}

// A scripted verification answer carrying estado "3", the CFDI count as text and the package ids
// the run then fetches.
Verificacion terminada(std::vector<std::string> paquetes, std::string numero) {
  Verificacion v;
  v.estado = "3";
  v.numero_cfdis = std::move(numero);
  v.paquetes = std::move(paquetes);
  return v;
}

// A scripted verification answer with estado "2" and no packages. After it the run verifies again,
// as the steps verificando 1/30 then 2/30 show.
Verificacion en_proceso() {
  Verificacion v;
  v.estado = "2";
  v.mensaje = "En proceso";
  return v;
}

// One line per reported step: "solicitada", "verificando 2/30", "paquetes 1/3".
std::string linea(const Avance& a) {
  switch (a.paso) {
    case Avance::Paso::solicitada:
      return "solicitada";
    case Avance::Paso::verificando:
      return "verificando " + std::to_string(a.verificacion) + "/" + std::to_string(a.max_verificaciones);
    case Avance::Paso::paquetes:
      // The paquetes case leaves the switch and is formatted by the return below it.
      break;
  }
  return "paquetes " + std::to_string(a.paquetes_hechos) + "/" + std::to_string(a.paquetes_total);
}

// Each test gets a fresh database with one RFC and its stored e.firma, a test CA, and a fake SAT
// server built on that CA.
struct Progress : ::testing::Test {
  test::TempDatabase tdb;
  test::TempDir dir;
  // ca is declared before fake, so it is built first; fake is constructed from it.
  test::TestCa ca = test::make_test_ca(dir / "ca");
  test::FakeSatDownload fake{ca};
  std::string rfc_id;
  std::vector<std::string> pasos;
  cancel::Token token;

  void SetUp() override {
    rfc_service::RfcInput in;
    in.rfc = RFC;
    rfc_id = rfc_service::crear_rfc(in).id;
    auto tf = test::make_test_fiel(RFC);
    auto [cer, key] = tf.write(dir.path());
    fiel_service::guardar_fiel(rfc_id, cer, key, tf.password);
    // Three packages of two CFDIs each.
    fake.set_paquete("P_01", paquete(1, 2));
    fake.set_paquete("P_02", paquete(3, 2));
    fake.set_paquete("P_03", paquete(5, 2));
  }

  // The run's progress reports go to pasos as lines. The token is requested when the count of
  // packages done equals cancelar_tras, which at -1 never happens.
  Conexion conexion() {
    Conexion c;
    c.sat_base = fake.base_url();
    c.ca_file = ca.ca_cert;
    // There is no real waiting between verifications; the wait test sets pausa to nullptr to get
    // the real pause instead.
    c.pausa = [](seconds) {};
    // The run sees pedir() called on the fixture's token through this copy, as the cancel tests
    // expect.
    c.cancelar = token;
    c.avance = [this](const Avance& a) {
      pasos.push_back(linea(a));
      // "Cancelar" pressed once the first package is in.
      if (a.paso == Avance::Paso::paquetes && a.paquetes_hechos == cancelar_tras) token.pedir();
    };
    return c;
  }

  DownloadResult run() {
    return descargar_cfdi(rfc_id, "emitidos", dia(2024, 3, 1), dia(2024, 3, 31), (dir / "descarga").string(),
                          rfc_id, conexion());
  }

  models::SatSolicitud guardada() {
    auto s = db::get_session();
    // The fake hands out one fixed request id, so the stored request is looked up by it; the
    // dereference expects the row to exist.
    return *store::get<models::SatSolicitud>(s.db(), test::FakeSatDownload::ID_SOLICITUD);
  }
  std::int64_t documentos() {
    auto s = db::get_session();
    return store::count<models::CfdiDocument>(s.db());
  }

  std::int64_t cancelar_tras = -1;
};

TEST_F(Progress, ARunReportsItsStepsThenEachPackage) {
  // One in-process answer, then the finished one, gives two verifications. After them, paquetes
  // 0/3 is reported before the first package and once after each package.
  fake.script_verificaciones({en_proceso(), terminada({"P_01", "P_02", "P_03"}, "6")});
  const auto r = run();
  EXPECT_TRUE(r.completa) << r.mensaje.value_or("");
  EXPECT_FALSE(r.cancelada);
  EXPECT_EQ(pasos,
            (std::vector<std::string>{"solicitada", "verificando 1/30", "verificando 2/30", "paquetes 0/3",
                                      "paquetes 1/3", "paquetes 2/3", "paquetes 3/3"}));
}

// Stopped after the first of three packages: one imported, the request lista and not held by anyone,
// and a resume fetches the other two into the same batch.
TEST_F(Progress, ACancelBetweenPackagesKeepsWhatCameInAndTheRequestResumable) {
  fake.script_verificaciones({terminada({"P_01", "P_02", "P_03"}, "6")});
  // The token is requested from the report after the first package, and the run checks it before
  // fetching the second.
  cancelar_tras = 1;
  const auto r = run();
  EXPECT_TRUE(r.cancelada);
  EXPECT_FALSE(r.completa);
  EXPECT_EQ(r.mensaje, "Descarga cancelada: 1 de 3 paquetes importados; la solicitud puede reanudarse.");
  EXPECT_EQ(r.paquetes_descargados, 1);
  // There are two CFDIs per package, so one package gives two imported XML and two documents.
  EXPECT_EQ(r.xml_importados, 2);
  EXPECT_EQ(fake.count(Operacion::descarga), 1) << "nothing is asked once the stop is seen";
  EXPECT_EQ(documentos(), 2);

  auto fila = guardada();
  EXPECT_EQ(fila.estado, "lista");
  EXPECT_TRUE(reanudable(fila));
  EXPECT_EQ(fila.descargados(), std::vector<std::string>{"P_01"});
  EXPECT_EQ(fila.reservada_hasta, std::nullopt) << "the run let go of it";
  EXPECT_EQ(fila.reservada_por, std::nullopt);
  EXPECT_EQ(fila.mensaje, r.mensaje);

  pasos.clear();
  cancelar_tras = -1;
  // The old token has already been requested, so a new one is put in before conexion() copies it
  // for the resume.
  token = cancel::Token();
  const auto resto = reanudar_solicitud(test::FakeSatDownload::ID_SOLICITUD, conexion());
  EXPECT_TRUE(resto.completa) << resto.mensaje.value_or("");
  EXPECT_EQ(resto.paquetes_descargados, 2);
  EXPECT_EQ(resto.xml_importados, 4);
  EXPECT_EQ(documentos(), 6);
  EXPECT_EQ(guardada().estado, "descargada");
  // The resume verifies once (1/1) and starts counting at 1/3, because P_01 is already recorded as
  // downloaded.
  EXPECT_EQ(pasos, (std::vector<std::string>{"solicitada", "verificando 1/1", "paquetes 1/3", "paquetes 2/3",
                                             "paquetes 3/3"}));
  auto s = db::get_session();
  EXPECT_EQ(store::count<models::ValidationBatch>(s.db()), 1) << "the rest joins the request's batch";
}

// Stopped while SAT is still preparing the request, in the real pause between two verifications (no
// test pause): the wait ends at once instead of running its ten seconds thirty times, and nothing more
// is asked of SAT.
TEST_F(Progress, ACancelDuringTheWaitEndsItAndLeavesTheRequestPending) {
  fake.script_verificaciones({en_proceso()});
  Conexion c = conexion();
  // A nullptr pausa selects the real pause between verifications, which the cancel must cut short.
  c.pausa = nullptr;
  c.avance = [this](const Avance& a) {
    pasos.push_back(linea(a));
    // Requested on the first verification report, before the pause that follows it.
    if (a.paso == Avance::Paso::verificando) token.pedir();
  };
  const auto r = descargar_cfdi(rfc_id, "emitidos", dia(2024, 3, 1), dia(2024, 3, 31),
                                (dir / "descarga").string(), rfc_id, c);
  EXPECT_TRUE(r.cancelada);
  EXPECT_EQ(r.mensaje,
            "Descarga cancelada antes de que el SAT terminara la solicitud; la solicitud puede reanudarse.");
  EXPECT_EQ(fake.count(Operacion::verifica), 1);
  EXPECT_EQ(pasos, (std::vector<std::string>{"solicitada", "verificando 1/30"}));
  const auto fila = guardada();
  // The request is left pendiente with no reservation, so a later resume can pick it up.
  EXPECT_EQ(fila.estado, "pendiente");
  EXPECT_TRUE(reanudable(fila));
  EXPECT_EQ(fila.reservada_hasta, std::nullopt);
}

// The counts go in as packages imported, then packages in total.
TEST(CancelTexts, SayWhatWasKept) {
  EXPECT_EQ(texto_cancelada(0, 4),
            "Descarga cancelada: 0 de 4 paquetes importados; la solicitud puede reanudarse.");
  EXPECT_EQ(texto_cancelada(2, 3),
            "Descarga cancelada: 2 de 3 paquetes importados; la solicitud puede reanudarse.");
  EXPECT_EQ(texto_cancelada_en_espera(),
            "Descarga cancelada antes de que el SAT terminara la solicitud; la solicitud puede reanudarse.");
}

}  // namespace
}  // namespace orvanta::download_service::seguimiento
