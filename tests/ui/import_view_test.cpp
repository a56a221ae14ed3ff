#include "app/ui/import_view.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tests/support/cfdi_builder.h"
#include "tests/support/fake_sat_status.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::import_view {
namespace {

using test::add_batch;
using test::add_doc;
using test::at;
using test::numbered_uuid;

TEST(ImportTexts, ResultLinesAsTheUserReadsThem) {
  import_service::ImportResult r;
  r.insertados = 3;
  r.duplicados = 1;
  r.errores = 2;
  EXPECT_EQ(texto_resultado_importacion(r), "✅ 3 importados · 1 duplicados · 2 errores");
  EXPECT_EQ(common::texto_error("disco lleno"), "❌ Error: disco lleno");
  EXPECT_EQ(texto_importando(3), "Importando 3 XML...");
  EXPECT_EQ(nombre_importacion(3), "Importación manual (3 XML)");

  validation_service::ValidationStats s;
  s.validados = 5;
  for (const char* v : {"verde", "verde", "amarillo", "rojo", "gris", "pendiente", "pendiente"}) s.contar(v);
  EXPECT_EQ(texto_resultado_validacion(s), "✅ 5 validados · semáforos: V=2 A=1 R=1 G=1");
  EXPECT_EQ(texto_resultado_validacion(validation_service::ValidationStats{}),
            "✅ 0 validados · semáforos: V=0 A=0 R=0 G=0");
  EXPECT_EQ(texto_error_validacion("sin red"), "❌ Error validando: sin red");
  EXPECT_STREQ(TEXTO_VALIDANDO, "Validando contra el SAT...");
}

class Batches : public ::testing::Test {
 protected:
  test::TempDatabase db_;
};

TEST_F(Batches, EntryTextsAndTheValidateButtonPerStatus) {
  struct Case {
    std::optional<std::string> name;
    std::string status;
    std::vector<std::string> doc_statuses;
    bool enabled;
  };
  const Case cases[] = {
      {"Importación manual (2 XML)", "completed", {"pending", "validated"}, true},
      {"todo validado", "completed", {"validated", "error"}, false},
      {"sin documentos", "completed", {}, false},
      {"con fallos", "partial", {"pending"}, false},
      {"en curso", "processing", {"pending"}, false},
      {"pendiente", "pending", {"pending"}, false},
      {"fallido", "failed", {"pending"}, false},
  };
  int n = 0, t = 0;
  for (const auto& c : cases) {
    auto b = add_batch(c.name, c.status, at(++t), 7, 5, 2);
    for (const auto& st : c.doc_statuses)
      add_doc({.uuid = numbered_uuid(++n), .status = st, .batch_id = b.id});
    EXPECT_EQ(validar_habilitado(b.status, validation_service::lote_validado(b.id)), c.enabled)
        << c.status << " " << *c.name;
  }
  auto entries = lotes_recientes();
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Case& c = cases[std::size(cases) - 1 - i];  // newest first
    EXPECT_EQ(entries[i].nombre, *c.name);
    EXPECT_EQ(entries[i].detalle, "7 docs · 5 ok · 2 err · " + c.status);
    EXPECT_EQ(entries[i].validar_habilitado, c.enabled) << c.status << " " << *c.name;
  }
}

TEST_F(Batches, UnnamedBatchesShowTheStartOfTheirId) {
  for (const std::optional<std::string>& name :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto b = add_batch(name, "completed");
    EXPECT_EQ(nombre_lote(b), "Lote " + b.id.substr(0, 8));
  }
}

TEST_F(Batches, OnlyTheFifteenNewestAreListed) {
  for (int i = 1; i <= 20; ++i) add_batch("lote " + std::to_string(i), "completed", at(i));
  auto entries = lotes_recientes();
  ASSERT_EQ(entries.size(), 15u);
  EXPECT_EQ(entries.front().nombre, "lote 20");
  EXPECT_EQ(entries.back().nombre, "lote 6");
}

// The view-model driven as the QML view drives it, without drawing anything.
class ImportJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = test::make_ui_app(db_.dir() / "runtime");
    ventana_ = std::make_unique<main_window::MainWindowModel>(std::nullopt);
    vm_.setVentana(ventana_.get());
    vm_.componentComplete();
  }

  std::string write_cfdi(const std::string& name, int n) {
    test::CfdiFields invoice;
    invoice.uuid = test::numbered_uuid(n);
    test::write_file(db_.dir() / name, test::cfdi_xml(invoice));
    return (db_.dir() / name).string();
  }

  // Waits for the job to finish and the window's repaint it asks for.
  void wait_for_job(QSignalSpy& repaints) {
    ASSERT_TRUE(test::wait_until([&] { return !vm_.progresoVisible() && repaints.count() > 0; }));
  }

  test::TempDatabase db_;
  std::shared_ptr<QGuiApplication> app_;
  std::unique_ptr<main_window::MainWindowModel> ventana_;
  ImportViewModel vm_;
};

TEST_F(ImportJobs, ImportShowsProgressThenTheCountsAndRepaints) {
  std::vector<std::string> files = {write_cfdi("a.xml", 1), write_cfdi("b.xml", 2),
                                    (db_.dir() / "c.xml").string()};
  test::write_file(files[2], "<no es un cfdi");
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  vm_.importar_rutas(files);
  EXPECT_EQ(vm_.mensaje().toStdString(), "Importando 3 XML...");
  EXPECT_TRUE(vm_.progresoVisible());
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ 2 importados · 0 duplicados · 1 errores");
  EXPECT_EQ(ventana_->aviso(), vm_.mensaje());
  ASSERT_EQ(vm_.lotes().size(), 1);
  auto entry = vm_.lotes()[0].toMap();
  EXPECT_EQ(entry["nombre"].toString().toStdString(), "Importación manual (3 XML)");
  EXPECT_EQ(entry["detalle"].toString().toStdString(), "3 docs · 2 ok · 1 err · partial");
  EXPECT_FALSE(entry["validarHabilitado"].toBool());  // a partial batch is not validated from here
}

TEST_F(ImportJobs, PickerClosedWithoutChoiceDoesNothing) {
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  vm_.importar({});
  vm_.importar({QUrl("https://example.invalid/remoto.xml")});  // not a local file
  QCoreApplication::processEvents();
  EXPECT_TRUE(vm_.mensaje().isEmpty());
  EXPECT_FALSE(vm_.progresoVisible());
  EXPECT_EQ(repaints.count(), 0);
  EXPECT_TRUE(lotes_recientes().empty());
}

TEST_F(ImportJobs, ValidationAgainstTheStatusServiceAndItsFailure) {
  test::TempDir certs;
  auto ca = test::make_test_ca(certs.path());
  test::FakeSatStatus sat(ca);
  sat.set_default(test::SatReply::vigente());
  vm_.importar_rutas({write_cfdi("a.xml", 1), write_cfdi("b.xml", 2)});
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  wait_for_job(repaints);
  ASSERT_EQ(vm_.lotes().size(), 1);
  auto entry = vm_.lotes()[0].toMap();
  ASSERT_TRUE(entry["validarHabilitado"].toBool());
  QString batch = entry["id"].toString();

  // A service that is not HTTPS is refused before any query: the run fails as a whole.
  sat_validator::Options plain;
  plain.endpoint = "http://127.0.0.1:1/ConsultaCFDIService.svc";
  ventana_->set_consulta_sat(plain);
  repaints.clear();
  vm_.validar(batch);
  EXPECT_EQ(vm_.mensaje().toStdString(), "Validando contra el SAT...");
  EXPECT_TRUE(vm_.progresoVisible());
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString().rfind("❌ Error validando: ", 0), 0u) << vm_.mensaje().toStdString();
  EXPECT_TRUE(vm_.lotes()[0].toMap()["validarHabilitado"].toBool());

  sat_validator::Options local;
  local.endpoint = sat.endpoint();
  local.ca_file = ca.ca_cert;
  ventana_->set_consulta_sat(local);
  repaints.clear();
  vm_.validar(batch);
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ 2 validados · semáforos: V=2 A=0 R=0 G=0");
  EXPECT_EQ(sat.requests().size(), 2u);
  EXPECT_EQ(vm_.lotes()[0].toMap()["detalle"].toString().toStdString(), "2 docs · 2 ok · 0 err · completed");
  EXPECT_FALSE(vm_.lotes()[0].toMap()["validarHabilitado"].toBool());  // nothing pending any more
}

}  // namespace
}  // namespace orvanta::import_view
