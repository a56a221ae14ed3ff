/*
 * Checks the comparison view of what SAT reports against what the firm holds, first through its
 * free text and row functions, then through CotejoViewModel with no window, and last inside the
 * running window. The pure cases build fixed comparison results and compare the row, button,
 * file-name, list-state and detail lines they yield. The model cases feed rows with mostrar_filas
 * and check the chosen month, the selection and the three action flags. The window cases open the
 * view, click its items, and wait for the background jobs to finish before reading messages. They
 * also check that a refused service shows an error in place.
 */
#include "app/ui/cotejo_view.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::cotejo_view {
namespace {

using test::click;
using test::item_named;
using test::text_of;
using test::wait_until;

// Builds a comparison document in which only the uuid varies. Its issuer and emission instant are
// fixed, so the detail lines below differ only by uuid and the extras a case adds.
metadatos::DocumentoCotejo doc(const std::string& uuid) {
  metadatos::DocumentoCotejo d;
  d.uuid = uuid;
  d.rfc_emisor = "EKU9003173C9";
  d.fecha_emision = "2024-03-05T10:00:00";
  return d;
}

// Gives fixed counts (SAT 7, held 5, one on the 69-B list) and lists of three missing, one
// cancelled and two unlisted documents, with no differences. A row's counts can then be checked
// against the list sizes 3, 1, 2 and 0.
metadatos::Completitud completitud_de(const std::string& rfc_id, const std::string& tipo, bool cubierto) {
  metadatos::Completitud c;
  c.rfc_id = rfc_id;
  c.rfc = "FIR010101AA1";
  c.tipo = tipo;
  c.anio = 2024;
  c.mes = 3;
  c.cubierto = cubierto;
  c.sat = 7;
  c.tenidos = 5;
  c.en_69b = 1;
  c.faltantes = {doc("A"), doc("B"), doc("C")};
  c.cancelados = {doc("D")};
  c.no_listados = {doc("E"), doc("F")};
  return c;
}

// A row counts each list of the comparison, and SAT's column never shows a count that is not SAT's.
TEST(CotejoTexts, RowsFromWhatSatAndTheFirmHold) {
  // razon is the company name given to fila_cotejo. The last three strings are what the row must
  // show in its SAT, name and kind columns.
  struct Case {
    bool cubierto;
    std::optional<std::string> razon;
    std::string tipo;
    std::string sat, razon_vista, tipo_visto;
  };
  // An uncovered month shows "Sin metadatos" in place of SAT's 7. A missing company name shows
  // empty text, and the kind is shown capitalised.
  const Case cases[] = {
      {true, "Firma SC", "recibidos", "7", "Firma SC", "Recibidos"},
      {false, "Firma SC", "emitidos", "Sin metadatos", "Firma SC", "Emitidos"},
      {true, std::nullopt, "emitidos", "7", "", "Emitidos"},
  };
  for (const auto& c : cases) {
    const Fila f = fila_cotejo(completitud_de("r1", c.tipo, c.cubierto), c.razon);
    EXPECT_EQ(f.sat, c.sat);
    EXPECT_EQ(f.razon_social, c.razon_vista);
    EXPECT_EQ(f.tipo_titulo, c.tipo_visto);
    EXPECT_EQ(f.id, "r1|" + c.tipo) << "one row per RFC and kind";
    EXPECT_EQ(f.tenidos, 5);
    EXPECT_EQ(f.faltantes, 3);
    EXPECT_EQ(f.cancelados, 1);
    EXPECT_EQ(f.no_listados, 2);
    EXPECT_EQ(f.diferencias, 0);
    EXPECT_EQ(f.en_69b, 1);
  }
}

// The three flags agree with the view-model test below in the order request metadata, download
// missing, export. No row, or a busy view, disables all three. A covered row with nothing missing
// disables only the download. A row without metadata allows it, because what is missing is
// unknown.
TEST(CotejoTexts, WhatTheButtonsAllow) {
  Fila cubierta_con_faltantes;
  cubierta_con_faltantes.cubierto = true;
  cubierta_con_faltantes.faltantes = 2;
  Fila cubierta_completa;
  cubierta_completa.cubierto = true;
  Fila sin_metadatos;  // nothing known about what is missing
  struct Case {
    std::optional<Fila> fila;
    bool ocupado;
    Acciones esperadas;
  };
  const Case cases[] = {
      {std::nullopt, false, {false, false, false}},
      {cubierta_con_faltantes, false, {true, true, true}},
      {cubierta_completa, false, {true, false, true}},
      {sin_metadatos, false, {true, true, true}},
      {cubierta_con_faltantes, true, {false, false, false}},
  };
  // The index goes into the failure message so a failing case can be told apart.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(acciones(cases[i].fila, cases[i].ocupado), cases[i].esperadas) << i;
}

// The cancelled result is copied from the complete one and still carries its counts. Its expected
// warning line shows that the cancellation message wins over the success line. A result that is
// neither complete nor cancelled shows its message as an error.
TEST(CotejoTexts, LinesOfTheActionsAndOfTheList) {
  download_service::DownloadResult completa;
  completa.completa = true;
  completa.metadatos_registros = 1200;
  completa.metadatos_cancelaciones = 3;
  completa.semaforos_actualizados = 45;
  download_service::DownloadResult cancelada = completa;
  cancelada.cancelada = true;
  cancelada.mensaje = "Descarga cancelada: 1 de 3 paquetes importados; la solicitud puede reanudarse.";
  download_service::DownloadResult rechazada;
  rechazada.mensaje = "El SAT rechazó la solicitud (5002).";

  lista_69b::Estado sin_lista;
  // The list's stored instant is UTC and is shown in the desk's time (here six hours behind).
  setenv("TZ", "CST6", 1);
  // tzset makes the C library read the TZ just set. Without it, local times would still use the
  // earlier zone.
  tzset();
  // 14:00 UTC shows as 08:00 six hours behind, and the fractional .25 seconds do not appear in the
  // line.
  lista_69b::Estado con_fecha{"https://sat", "Información actualizada al 1 de marzo de 2024",
                              "2024-03-10T14:00:00.25+00:00", 12034};
  // With no note, the "actualizada al" part is left out of the line entirely.
  lista_69b::Estado sin_fecha{"lista.csv", std::nullopt, "2024-03-10T14:00:00+00:00", 15};
  // An instant that cannot be parsed is shown verbatim after "leída el". The note is inserted as
  // it stands.
  lista_69b::Estado otra_nota{"lista.csv", "Corte del 2 de abril", "no es una fecha", 1};

  Fila fila;
  fila.rfc = "FIR010101AA1";
  fila.tipo_titulo = "Recibidos";
  // File names pad the month to two digits and keep Ñ and &. Each slash becomes an underscore, so
  // "../A/B" yields a name without a path separator.
  const std::pair<std::string, std::string> cases[] = {
      {texto_metadatos(completa),
       "✅ Metadatos del SAT guardados: 1200 registros, 3 cancelaciones nuevas, 45 semáforos actualizados."},
      {texto_metadatos(cancelada),
       "⚠️ Descarga cancelada: 1 de 3 paquetes importados; la solicitud puede reanudarse."},
      {texto_metadatos(rechazada), "❌ El SAT rechazó la solicitud (5002)."},
      {nombre_archivo("FIR010101AA1", "recibidos", 2024, 3), "cotejo_FIR010101AA1_recibidos_2024_03.xlsx"},
      {nombre_archivo("ÑAN&010101AA1", "emitidos", 2023, 12), "cotejo_ÑAN&010101AA1_emitidos_2023_12.xlsx"},
      {nombre_archivo("../A/B", "emitidos", 2024, 1), "cotejo_.._A_B_emitidos_2024_01.xlsx"},
      {texto_guardado("/tmp/año 2024/cotejo.xlsx"), "✅ Cotejo guardado en /tmp/año 2024/cotejo.xlsx"},
      {texto_estado_lista(sin_lista), "Lista 69-B: sin descargar"},
      {texto_estado_lista(con_fecha),
       "Lista 69-B: 12034 contribuyentes, actualizada al 1 de marzo de 2024, leída el 10/03/2024 08:00"},
      {texto_estado_lista(sin_fecha), "Lista 69-B: 15 contribuyentes, leída el 10/03/2024 08:00"},
      {texto_estado_lista(otra_nota),
       "Lista 69-B: 1 contribuyentes, actualizada al Corte del 2 de abril, leída el no es una fecha"},
      {texto_seleccion(fila, 2024, 3), "Seleccionado: FIR010101AA1 · Recibidos · 03/2024"},
  };
  for (const auto& [texto, esperado] : cases) EXPECT_EQ(texto, esperado);

  // January steps back to December of the previous year.
  EXPECT_EQ(mes_anterior(2025, 1), std::make_pair(2024, 12));
  EXPECT_EQ(mes_anterior(2024, 3), std::make_pair(2024, 2));
}

// Each list with documents gets a heading with its count, then one line per document: uuid, issuer
// RFC and the date part of the emission. Cancelled documents add their cancellation date or "(sin
// fecha)". Differences add the SAT amount and the stored total. Empty lists add no heading.
TEST(CotejoTexts, DetailListsEachDocumentUnderItsTitle) {
  metadatos::Completitud c;
  c.faltantes = {doc("A")};
  auto cancelado = doc("B");
  cancelado.fecha_cancelacion = "2024-04-02";
  auto sin_fecha = doc("C");
  c.cancelados = {cancelado, sin_fecha};
  auto distinto = doc("D");
  distinto.monto_sat = "1160.00";
  distinto.total = "1100.00";
  c.diferencias = {distinto};
  EXPECT_EQ(lineas_detalle(c), (std::vector<std::string>{
                                   "Faltantes (1)",
                                   "A · EKU9003173C9 · 2024-03-05",
                                   "Cancelados (2)",
                                   "B · EKU9003173C9 · 2024-03-05 · cancelado el 2024-04-02",
                                   "C · EKU9003173C9 · 2024-03-05 · cancelado el (sin fecha)",
                                   "Diferencias de monto (1)",
                                   "D · EKU9003173C9 · 2024-03-05 · SAT 1160.00 · guardado 1100.00",
                               }));
  EXPECT_TRUE(lineas_detalle(metadatos::Completitud{}).empty());
}

// Two covered rows for an RFC id the store does not hold. The emitidos row comes first with no
// missing documents, and the recibidos row has three missing.
std::vector<Fila> filas_de_prueba() {
  std::vector<Fila> out;
  for (const char* tipo : {"emitidos", "recibidos"}) {
    auto c = completitud_de("rfc-inexistente", tipo, true);
    if (std::string(tipo) == "emitidos") c.faltantes.clear();
    out.push_back(fila_cotejo(c, "Firma SC"));
  }
  return out;
}

// The view-model without a window: the month it starts at, and a selection that follows its row when
// the rows are read again.
TEST(CotejoModel, StartsAtThePreviousMonthAndTheSelectionFollowsItsRow) {
  // Created on 10 January 2025, the model starts at December 2024. Its year list ends at the
  // current year.
  CotejoViewModel enero(QDate(2025, 1, 10), nullptr);
  EXPECT_EQ(enero.mes(), 12);
  EXPECT_EQ(enero.anio(), 2024);
  EXPECT_EQ(enero.anios().back().toString(), "2025");

  // Before any row is shown or chosen, export is off.
  CotejoViewModel vm(QDate(2024, 4, 2), nullptr);
  EXPECT_FALSE(vm.puedeExportar());
  vm.mostrar_filas(filas_de_prueba(), 2024, 3, TEXTO_SIN_FILAS);
  EXPECT_EQ(vm.tabla()->filas(), 2);
  EXPECT_EQ(vm.tabla()->valor(0, "sat").toString().toStdString(), "7");
  vm.seleccionar(0);  // emitidos, covered, nothing missing
  EXPECT_TRUE(vm.puedeSolicitar());
  EXPECT_FALSE(vm.puedeDescargar());
  EXPECT_TRUE(vm.puedeExportar());

  // After the swap, the selection stays on emitidos at its new index. This shows a row is followed
  // by its RFC id and kind, not by its position.
  auto invertidas = filas_de_prueba();
  std::swap(invertidas[0], invertidas[1]);
  vm.mostrar_filas(invertidas, 2024, 3, TEXTO_SIN_FILAS);
  EXPECT_EQ(vm.seleccionada(), 1) << "the same RFC and kind, now second";
  // Only recibidos remains, so the emitidos selection is dropped and its actions go off with it.
  vm.mostrar_filas({invertidas[0]}, 2024, 3, TEXTO_SIN_FILAS);
  EXPECT_EQ(vm.seleccionada(), -1) << "its row is gone";
  EXPECT_FALSE(vm.puedeSolicitar());
  vm.seleccionar(5);
  EXPECT_EQ(vm.seleccionada(), -1) << "outside the table";
  vm.seleccionar(0);
  // The same rows for February count as different rows, so the March selection is cleared.
  vm.mostrar_filas(invertidas, 2024, 2, TEXTO_SIN_FILAS);
  EXPECT_EQ(vm.seleccionada(), -1) << "the same RFC and kind of another month is another row";
}

class CotejoWindow : public test::WindowTest {
 protected:
  void SetUp() override {
    test::WindowTest::SetUp();
    // Nothing answers there: the list is never fetched from outside the machine.
    setenv(lista_69b::VARIABLE_URL, "https://127.0.0.1:1/lista69b.csv", 1);
  }
  void TearDown() override {
    unsetenv(lista_69b::VARIABLE_URL);
    test::WindowTest::TearDown();
  }
  // Opens the main window and moves to the comparison view, checked by its object name. It then
  // finds the view-model by name and waits for polish so that items are laid out before any click.
  void abrir_cotejo() {
    open();
    go(6);
    ASSERT_EQ(view_name(), "vista_cotejo");
    vm_ = qobject_cast<CotejoViewModel*>(test::find_named(view(), "modeloCotejo"));
    ASSERT_NE(vm_, nullptr);
    QQuickTest::qWaitForPolish(window());
  }
  // Reads the QML enabled property of a named button in the view.
  bool habilitado(const char* boton) { return item_named(view(), boton)->property("enabled").toBool(); }
  std::string mensaje() { return text_of(item_named(view(), "mensaje")); }
  // Waits until the progress bar is hidden and the model is idle, then up to 20 s for the
  // background jobs. Processing events last lets results posted by the jobs reach the view before
  // it is read.
  void esperar_fin() {
    ASSERT_TRUE(wait_until([&] { return !vm_->progresoVisible() && !vm_->ocupado(); }));
    ASSERT_TRUE(win_->model().jobs().wait_for_done(20000));
    QCoreApplication::processEvents();
  }

  CotejoViewModel* vm_ = nullptr;
};

// The month's reading, a row chosen with a click, and every refusal of the services (none stored, an
// unknown RFC, nothing answering) shown as a Spanish line in the error colour without losing the view.
TEST_F(CotejoWindow, ConsultsChoosesARowAndShowsTheServicesRefusals) {
  abrir_cotejo();
  EXPECT_EQ(text_of(item_named(view(), "tituloSeccion")), "Cotejo SAT");
  EXPECT_EQ(text_of(item_named(view(), "estadoLista")), "Lista 69-B: sin descargar");
  for (const char* boton : {"botonSolicitarMetadatos", "botonDescargarFaltantes", "botonExportar"})
    EXPECT_FALSE(habilitado(boton)) << boton << " without a row";
  EXPECT_TRUE(habilitado("botonConsultar"));

  // The test store has no RFC, so consulting yields no rows and the view shows TEXTO_MES_SIN_RFC.
  click(window(), item_named(view(), "botonConsultar"));
  esperar_fin();
  EXPECT_EQ(vm_->tabla()->filas(), 0);
  EXPECT_EQ(text_of(item_named(view(), "sinFilas")), TEXTO_MES_SIN_RFC);

  // Rows of an RFC the store does not know: reading its detail fails, and says so.
  // The selectors moved on after the reading: the actions stay with the month the rows are of.
  vm_->mostrar_filas(filas_de_prueba(), 2024, 3, TEXTO_SIN_FILAS);
  vm_->setMes(7);
  QQuickTest::qWaitForPolish(window());
  // cotejo_1 is the second delegate, the recibidos row.
  QQuickItem* fila = item_named(view(), "cotejo_1");
  ASSERT_NE(fila, nullptr);
  EXPECT_EQ(text_of(item_named(fila, "celdaSat")), "7");
  click(window(), fila);
  EXPECT_EQ(vm_->seleccionada(), 1);
  EXPECT_EQ(text_of(item_named(view(), "textoSeleccion")),
            "Seleccionado: FIR010101AA1 · Recibidos · 03/2024");
  for (const char* boton : {"botonSolicitarMetadatos", "botonDescargarFaltantes", "botonExportar"})
    EXPECT_TRUE(habilitado(boton)) << boton;
  // Choosing the row reads its detail for an RFC id not in the store. The read fails and shows an
  // error line rather than leaving the view.
  QQuickItem* error = item_named(view(), "errorDetalle");
  ASSERT_TRUE(wait_until([&] { return text_of(error).rfind("❌ Error: ", 0) == 0; })) << text_of(error);
  EXPECT_TRUE(test::shown(error));

  // The export proposes its name; a cancelled dialog writes nothing and says so.
  QSignalSpy pedido(vm_, &CotejoViewModel::pedirArchivo);
  // Qt 6.4's own file dialog leaks the icons of its folder bar, also in the frames drawn while it
  // closes: nothing allocated from here to the end of the test is reported.
  [[maybe_unused]] test::IgnoreLeaks qt_file_dialog;
  {
    click(window(), item_named(view(), "botonExportar"));
    ASSERT_EQ(pedido.count(), 1);
    EXPECT_EQ(pedido.at(0).at(0).toString().toStdString(), "cotejo_FIR010101AA1_recibidos_2024_03.xlsx");
    QObject* dialogo = test::find_named(window(), "dialogoGuardar");
    ASSERT_NE(dialogo, nullptr);
    ASSERT_TRUE(wait_until([&] { return dialogo->property("visible").toBool(); }));
    // The user closes the dialog without choosing.
    QMetaObject::invokeMethod(dialogo, "reject");
    ASSERT_TRUE(wait_until([&] { return !dialogo->property("visible").toBool(); }));
  }
  // A rejected dialog writes nothing and leaves the cancelled-save message.
  EXPECT_EQ(mensaje(), TEXTO_GUARDADO_CANCELADO);

  // A chosen file the comparison cannot fill stays unwritten, and the folder is not offered.
  const auto destino = db_.dir() / "cotejo.xlsx";
  // exportar followed by guardarEn takes the dialog's place with a chosen path. The row's RFC is
  // unknown, so filling the file fails.
  vm_->exportar();
  vm_->guardarEn(QUrl::fromLocalFile(QString::fromStdString(destino.string())));
  esperar_fin();
  EXPECT_EQ(mensaje().rfind("❌ Error: ", 0), 0u) << mensaje();
  EXPECT_FALSE(std::filesystem::exists(destino));
  EXPECT_FALSE(test::shown(item_named(view(), "botonAbrirCarpeta")));
}

// At the window's default size a long company name gives way; the RFC and the counts show whole.
TEST_F(CotejoWindow, TheWidestRfcAndTheCountsShowWhole) {
  abrir_cotejo();
  auto c = completitud_de("x", "recibidos", false);
  c.rfc = "ÑWWW991231WW9";
  c.tenidos = 123456;
  vm_->mostrar_filas(
      {fila_cotejo(c, "Comercializadora de Productos y Servicios del Norte de México SA de CV")}, 2024, 3,
      TEXTO_SIN_FILAS);
  QQuickTest::qWaitForPolish(window());
  QQuickItem* fila = item_named(view(), "cotejo_0");
  ASSERT_NE(fila, nullptr);
  for (const char* celda : {"celdaRfc", "celdaSat", "celdaTenidos", "celdaDiferencias"}) {
    QQuickItem* item = item_named(fila, celda);
    ASSERT_NE(item, nullptr) << celda;
    EXPECT_FALSE(item->property("truncated").toBool()) << celda << ": " << text_of(item);
  }
  EXPECT_EQ(text_of(item_named(fila, "celdaSat")), TEXTO_SIN_METADATOS);
}

// A file holding an HTML page instead of the list is tried three ways: the button fetching from
// the unreachable address, that local file, and a non-local URL passed as a file. Each attempt
// must end, replace the in-progress line with an error-coloured one, and keep the list state "sin
// descargar", so a failed load stores nothing.
TEST_F(CotejoWindow, AListThatCannotBeReadIsRefusedInTheErrorColour) {
  abrir_cotejo();
  const auto archivo = db_.dir() / "lista.csv";
  std::ofstream(archivo) << "<html><body>Servicio no disponible</body></html>\n";
  struct Case {
    std::function<void()> accion;
    const char* nombre;
  };
  const Case cases[] = {
      {[&] { click(window(), item_named(view(), "botonActualizarLista")); }, "desde la dirección"},
      {[&] { vm_->cargarListaDesde(QUrl::fromLocalFile(QString::fromStdString(archivo.string()))); },
       "desde un archivo"},
      {[&] { vm_->cargarListaDesde(QUrl("https://127.0.0.1:1/lista.csv")); }, "un archivo que no es local"},
  };
  for (const auto& c : cases) {
    c.accion();
    ASSERT_TRUE(wait_until([&] { return !vm_->actualizandoLista(); })) << c.nombre;
    const std::string linea = text_of(item_named(view(), "mensajeLista"));
    EXPECT_FALSE(linea.empty()) << c.nombre;
    EXPECT_NE(linea, TEXTO_ACTUALIZANDO_LISTA) << c.nombre;
    EXPECT_EQ(vm_->colorLista().toStdString(), common::theme::ERROR) << c.nombre << ": " << linea;
    EXPECT_EQ(text_of(item_named(view(), "estadoLista")), "Lista 69-B: sin descargar") << c.nombre;
  }
}

}  // namespace
}  // namespace orvanta::cotejo_view
