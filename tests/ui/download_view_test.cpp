/*
 * Tests the downloads view in two ways: plain functions that turn results, configurations, steps
 * and date ranges into texts and colours, and the real window on the "Descargas" destination. The
 * window fixture gives the view-model a scripted downloader, DescargaGuionada, and the fixture's
 * own scheduler. The scripted downloader records each call and blocks on a condition variable
 * until soltar releases it, so a test can look at the view while a download is in flight. A clock
 * fixed at noon on 2024-03-15 makes the default range, the five-year limit and the recorded run
 * date predictable. Many actions rebuild the view, so tests wait with wait_until for the new items
 * and fetch the view-model again afterwards.
 */
#include "app/ui/download_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/base/timeutil.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "app/core/download/download_scheduler.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::download_view {
namespace {

namespace ds = download_scheduler;
using download_service::DownloadResult;
using download_service::FechaHora;
using test::click;
using test::item_named;
using test::text_of;
using test::wait_until;
using namespace std::chrono;

// A registered RFC with the defaults of everything else.
models::Rfc nuevo_rfc(const std::string& rfc) {
  // Everything but the RFC text keeps its defaults; crear_rfc returns the stored row, whose id
  // some tests compare with what the downloader received.
  rfc_service::RfcInput in;
  in.rfc = rfc;
  return rfc_service::crear_rfc(in);
}

// A stored e.firma as far as scheduling cares: valid around the tests' clock (2024-03-15).
void fiel_vigente(const std::string& rfc_id) {
  // Only the link to the RFC and the validity window matter here; 2023 to 2027 encloses the
  // fixtures' clock of 2024-03-15.
  models::Fiel f;
  f.rfc_id = rfc_id;
  f.cert_b64 = "AA==";
  f.encrypted_key = models::Bytes(96, 0);
  f.valid_from = "2023-01-01T00:00:00+00:00";
  f.valid_to = "2027-01-01T00:00:00+00:00";
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), f); });
}

// Converts view-model QStrings so EXPECT_EQ compares them with std::string values and prints them
// on failure.
std::string str(const QString& s) { return s.toStdString(); }

// Precondition: text must be a date that leer_fecha accepts, because its result is dereferenced
// directly.
ds::Fecha F(const char* text) { return *ds::leer_fecha(text); }

// Noon rather than midnight keeps the instant on the same calendar day for local offsets of less
// than twelve hours either way; tm_isdst = -1 lets mktime decide daylight saving.
timeutil::TimePoint mediodia(ds::Fecha f) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(f.year()) - 1900;
  // chrono months run from 1 and tm_mon from 0, so March (3) becomes 2.
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(f.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(f.day()));
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

// Splits the time at its day boundary into a date and a time of day, giving "YYYY-MM-DD HH:MM:SS":
// the last second of 2024-02-01 becomes "2024-02-01 23:59:59".
std::string fecha_hora(FechaHora t) {
  const auto d = floor<days>(t);
  // hh_mm_ss holds the remainder within the day; each field is cast to long to match %02ld.
  const hh_mm_ss hms(t - d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %02ld:%02ld:%02ld",
                ds::texto_fecha(year_month_day(sys_days(d.time_since_epoch()))).c_str(),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return buf;
}

// Each case pairs what a message builder returns with the expected text and colour; red is used
// for errors, green for success, grey while a request runs and amber for a cancellation.
TEST(DownloadTexts, MessagesAndTheirColours) {
  struct Case {
    Mensaje got;
    Mensaje want;
  };
  DownloadResult sat;
  // Both state-5 results are incomplete, so each is shown in red behind "❌" with its own message,
  // whatever that message says.
  sat.estado_final = "5";
  sat.mensaje = "No se encontró la información";
  DownloadResult sin_mensaje_del_sat;
  sin_mensaje_del_sat.estado_final = "5";
  sin_mensaje_del_sat.mensaje = "Solicitud terminó en estado 5";
  DownloadResult completa;
  completa.estado_final = "3";
  completa.mensaje = "Descarga completada: 2 paquetes, 40 XML importados";
  completa.completa = true;
  // State 3 without completa: a short download keeps its text but is shown as a failure.
  DownloadResult corta;
  corta.estado_final = "3";
  corta.mensaje =
      "Descarga incompleta: 1 paquetes, 2 XML importados; el SAT anunció 3 CFDI y los paquetes traen 2 XML";
  DownloadResult cancelada;
  cancelada.cancelada = true;
  // texto_cancelada(1, 3) builds the "1 de 3 paquetes" wording that the expected warning repeats.
  cancelada.mensaje = download_service::texto_cancelada(1, 3);
  const Case cases[] = {
      {mensaje_sin_rfc(), {"Selecciona un RFC.", "#c62828"}},
      {mensaje_error("RFC no encontrado."), {"❌ RFC no encontrado.", "#c62828"}},
      {mensaje_en_curso(), {"Solicitando descarga al SAT (puede tardar)...", "#374151"}},
      {mensaje_configurada(), {"✅ Descarga automática configurada.", "#2e7d32"}},
      {mensaje_planificador(true), {"Planificador de descargas: ACTIVO", "#2e7d32"}},
      {mensaje_planificador(false), {"Planificador de descargas: DETENIDO", "#c62828"}},
      // What did not bring everything in is not shown as a success.
      {mensaje_resultado(sat), {"❌ No se encontró la información", "#c62828"}},
      {mensaje_resultado(sin_mensaje_del_sat), {"❌ Solicitud terminó en estado 5", "#c62828"}},
      {mensaje_resultado(corta), {"❌ " + *corta.mensaje, "#c62828"}},
      {mensaje_resultado(completa), {"✅ Descarga completada: 2 paquetes, 40 XML importados", "#2e7d32"}},
      // Stopped by the user: a warning that says what was kept, neither a success nor a failure.
      {mensaje_resultado(cancelada),
       {"⚠️ Descarga cancelada: 1 de 3 paquetes importados; la solicitud puede reanudarse.", "#f9a825"}},
  };
  // The colour check streams the expected text so that a failing case can be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.texto, c.want.texto);
    EXPECT_EQ(c.got.color, c.want.color) << c.want.texto;
  }
  EXPECT_EQ(tipo_titulo("recibidos"), "Recibidos");
  EXPECT_EQ(tipo_titulo("emitidos"), "Emitidos");
  // The initial range is the seven days ending on the given date: 2024-03-05 gives 2024-02-27,
  // counting back through February 29 of the leap year.
  EXPECT_EQ(fechas_iniciales(F("2024-03-05")),
            std::make_pair(std::string("2024-02-27"), std::string("2024-03-05")));
}

TEST(DownloadTexts, ScheduledDownloadLines) {
  // With no last run, the detail says "nunca" and the result line is empty.
  ds::DownloadConfig nunca{.id = "1",
                           .rfc_id = "r",
                           .rfc = "AAA010101AAA",
                           .tipo = "recibidos",
                           .frecuencia = "diaria",
                           .activo = true,
                           .ultima_ejecucion = std::nullopt,
                           .ultimo_resultado = std::nullopt};
  EntradaConfig e = entrada_config(nunca);
  EXPECT_EQ(e.titulo, "AAA010101AAA · Recibidos");
  EXPECT_EQ(e.detalle, "Frecuencia: diaria · Última: nunca");
  EXPECT_EQ(e.resultado, "");
  EXPECT_TRUE(e.activo);

  // The copy changes type, frequency, switch and last run, so every part of the title and detail
  // is checked against a second set of values.
  ds::DownloadConfig corrida = nunca;
  corrida.tipo = "emitidos";
  corrida.frecuencia = "mensual";
  corrida.activo = false;
  corrida.ultima_ejecucion = "2024-03-15";
  corrida.ultimo_resultado = "12 XML importados, 3 duplicados";
  e = entrada_config(corrida);
  EXPECT_EQ(e.titulo, "AAA010101AAA · Emitidos");
  EXPECT_EQ(e.detalle, "Frecuencia: mensual · Última: 2024-03-15");
  EXPECT_EQ(e.resultado, "12 XML importados, 3 duplicados");
  // A plain count of imports is green, while the two results below, one starting "Error:" and one
  // "Incompleta:", are red.
  EXPECT_EQ(e.color_resultado, "#2e7d32");
  EXPECT_FALSE(e.activo);

  corrida.ultimo_resultado = "Error: No hay FIEL registrada para este RFC.";
  EXPECT_EQ(entrada_config(corrida).color_resultado, "#c62828");
  corrida.ultimo_resultado = "Incompleta: Solicitud terminó en estado 5 (0 XML importados, 0 duplicados)";
  EXPECT_EQ(entrada_config(corrida).color_resultado, "#c62828");
}

TEST(DownloadTexts, StepsConfirmationAndTheMarkOfAnRfcWithoutEfirma) {
  using Paso = download_service::Avance::Paso;
  struct Case {
    download_service::Avance avance;
    std::string linea;
  };
  const Case pasos[] = {
      {{.paso = Paso::solicitada}, "Solicitud enviada al SAT; esperando a que la prepare..."},
      {{.paso = Paso::verificando, .verificacion = 3, .max_verificaciones = 30},
       "El SAT prepara la solicitud (verificación 3 de 30)..."},
      {{.paso = Paso::paquetes, .paquetes_hechos = 1, .paquetes_total = 3},
       "Descargando los paquetes del SAT..."},
  };
  // Only the verificando step puts its counters into the text; the package counts appear on the
  // progress bar instead, as the cancellation test checks with "1/3".
  for (const auto& c : pasos) EXPECT_EQ(texto_paso(c.avance), c.linea);

  ds::DownloadConfig c{.id = "1",
                       .rfc_id = "r",
                       .rfc = "AAA010101AAA",
                       .tipo = "emitidos",
                       .frecuencia = "diaria",
                       .activo = true,
                       .ultima_ejecucion = std::nullopt,
                       .ultimo_resultado = std::nullopt};
  EXPECT_EQ(texto_confirmar_eliminar_config(c),
            "¿Eliminar la descarga automática de AAA010101AAA · Emitidos?");
  // The list entry carries the very same question, which the delete dialog shows later.
  EXPECT_EQ(entrada_config(c).confirmacion, texto_confirmar_eliminar_config(c));

  // The mark is appended only when the second argument is false.
  EXPECT_EQ(etiqueta_rfc_programable("AAA010101AAA", true), "AAA010101AAA");
  EXPECT_EQ(etiqueta_rfc_programable("AAA010101AAA", false), "AAA010101AAA · sin e.firma vigente");
}

TEST(DownloadTexts, ManualRangeIsReadStrictlyThenChecked) {
  // "Today" is fixed at noon on 2024-03-15; from it the five-year limit gives 2019-03-17 as the
  // earliest accepted start.
  timeutil::ScopedClock clock([] { return mediodia(F("2024-03-15")); });
  struct Case {
    std::string desde, hasta, error;
  };
  // Surrounding whitespace is ignored; 2024-01-01 to 2024-02-01 passes while 2024-02-02 is
  // rejected, so 31 days apart is the longest range; an impossible day and the empty string are
  // format errors like any other text.
  const Case cases[] = {
      {"2024-01-01", "2024-02-01", ""},
      {" 2024-01-01 ", "\t2024-02-01\n", ""},
      {"2024-02-02", "2024-02-01", "ValueError: La fecha inicial no puede ser posterior a la final."},
      {"2024-01-01", "2024-02-02",
       "ValueError: El rango máximo por solicitud es de 31 días (1 mes). Divide la descarga en periodos "
       "mensuales."},
      {"2019-03-16", "2019-03-20",
       "ValueError: El SAT solo permite descargar los últimos 5 años. La fecha inicial mínima es "
       "2019-03-17."},
      {"ayer", "2024-02-01", "ValueError: Fecha inválida: «ayer». Usa el formato YYYY-MM-DD."},
      {"2024-01-01", "01/02/2024", "ValueError: Fecha inválida: «01/02/2024». Usa el formato YYYY-MM-DD."},
      {"2024-02-30", "2024-03-01", "ValueError: Fecha inválida: «2024-02-30». Usa el formato YYYY-MM-DD."},
      {"", "2024-03-01", "ValueError: Fecha inválida: «». Usa el formato YYYY-MM-DD."},
  };
  // failure_of yields the thrown error as "Type: message", and an empty string when leer_rango
  // returns normally.
  for (const auto& c : cases)
    EXPECT_EQ(test::failure_of([&] { leer_rango(c.desde, c.hasta); }), c.error)
        << c.desde << " .. " << c.hasta;
}

// A downloader that records its call and waits for the test to let it answer.
struct DescargaGuionada {
  // Every field is guarded by m, since the downloader runs on a worker thread while the test reads
  // them.
  std::mutex m;
  std::condition_variable cv;
  // Once set, suelta stays true, so every later call answers at once.
  bool suelta = false;
  int llamadas = 0;
  std::string rfc_id, tipo, desde, hasta;
  std::optional<std::string> owner;
  DownloadResult respuesta;

  // The lambda captures this, so the object must outlive every view-model and scheduler that holds
  // it.
  ds::Descargador descargador() {
    return [this](const std::string& id, const std::string& t, FechaHora d, FechaHora h,
                  const std::optional<std::string>&, const std::optional<std::string>& o,
                  const download_service::Conexion&) {
      std::unique_lock lock(m);
      ++llamadas;
      rfc_id = id;
      tipo = t;
      // Dates are kept as text through fecha_hora so tests compare them with plain strings.
      desde = fecha_hora(d);
      hasta = fecha_hora(h);
      owner = o;
      // cv.wait releases m while blocked, so veces can still read llamadas during the wait.
      cv.wait(lock, [&] { return suelta; });
      // Without a message in respuesta the call throws the missing e.firma error;
      // AFailedRunShowsTheError relies on this.
      if (!respuesta.mensaje) throw ValueError("No hay FIEL registrada para este RFC.");
      return respuesta;
    };
  }
  // The flag is set under the lock before notify_all, so a waiting downloader that rechecks the
  // predicate cannot miss the release.
  void soltar() {
    std::lock_guard lock(m);
    suelta = true;
    cv.notify_all();
  }
  int veces() {
    std::lock_guard lock(m);
    return llamadas;
  }
};

class DownloadWindow : public test::WindowTest {
 protected:
  // Releases any downloader still blocked before the window goes, so its worker thread can return.
  void TearDown() override {
    guion_.soltar();
    test::WindowTest::TearDown();
  }
  // The view on the "Descargas" destination.
  void abrir_descargas() {
    open();
    go(5);
    ASSERT_EQ(view_name(), "vista_descargas");
    modelo_ = qobject_cast<DownloadViewModel*>(test::find_named(view(), "modeloDescargas"));
    ASSERT_NE(modelo_, nullptr);
    modelo_->set_descargador(guion_.descargador());
    modelo_->set_planificador(&planificador_);
    QQuickTest::qWaitForPolish(window());
  }
  std::string mensaje() { return text_of(item_named(view(), "mensaje")); }
  std::string color_mensaje() { return str(modelo_->colorMensaje()); }
  // Sets a field's text directly, with no keyboard input.
  void escribir(const char* campo, const char* texto) {
    item_named(view(), campo)->setProperty("text", texto);
  }
  int filas(const char* combo) { return item_named(view(), combo)->property("count").toInt(); }
  std::string elegido(const char* combo) {
    return item_named(view(), combo)->property("currentText").toString().toStdString();
  }

  // Members are built in order, clock, script, scheduler, and destroyed the other way, so the
  // scheduler holding guion_'s downloader goes before guion_.
  timeutil::ScopedClock clock_{[] { return mediodia(F("2024-03-15")); }};
  DescargaGuionada guion_;
  ds::DownloadScheduler planificador_{seconds(60), guion_.descargador()};
  DownloadViewModel* modelo_ = nullptr;
};

TEST_F(DownloadWindow, WithoutRfcNothingStartsAndTheListSaysSo) {
  abrir_descargas();
  EXPECT_EQ(text_of(item_named(view(), "tituloSeccion")), "Descarga Masiva SAT");
  // With no RFCs both pickers are empty, while the type picker always has its two entries.
  EXPECT_EQ(filas("rfcAuto"), 0);
  EXPECT_EQ(filas("rfcManual"), 0);
  EXPECT_EQ(filas("tipoAuto"), 2);
  EXPECT_EQ(elegido("tipoAuto"), "recibidos");
  EXPECT_EQ(elegido("frecuenciaAuto"), "diaria");
  // The default range is the week ending on the fixed "today".
  EXPECT_EQ(text_of(item_named(view(), "campoDesde")), "2024-03-08");
  EXPECT_EQ(text_of(item_named(view(), "campoHasta")), "2024-03-15");
  QQuickItem* vacio = item_named(view(), "sinConfigs");
  ASSERT_TRUE(test::shown(vacio));
  EXPECT_EQ(text_of(vacio), "No hay descargas automáticas configuradas.");
  EXPECT_FALSE(test::shown(item_named(view(), "progreso")));
  EXPECT_FALSE(item_named(view(), "switchPlanificador")->property("checked").toBool());

  // The spy proves that each click emits one change even when the second click repeats the same
  // text.
  QSignalSpy mensajes(modelo_, &DownloadViewModel::mensajeChanged);
  for (const char* boton : {"botonAgregar", "botonDescargar"}) {
    const auto antes = mensajes.count();
    click(window(), item_named(view(), boton));
    EXPECT_EQ(mensajes.count(), antes + 1) << boton;
    EXPECT_EQ(mensaje(), "Selecciona un RFC.") << boton;
    EXPECT_EQ(color_mensaje(), "#c62828") << boton;
  }
  // Neither click reached the downloader or stored a configuration.
  EXPECT_EQ(guion_.veces(), 0);
  EXPECT_TRUE(ds::listar_configs().empty());
}

TEST_F(DownloadWindow, BadDatesAreRefusedBeforeAnyRequest) {
  nuevo_rfc("AAA010101AAA");
  abrir_descargas();
  EXPECT_EQ(filas("rfcManual"), 1);
  struct Case {
    const char* desde;
    const char* hasta;
    std::string mensaje;
  };
  // In the window, leer_rango's messages appear behind "❌" without the "ValueError:" prefix.
  const Case cases[] = {
      {"2024-02-02", "2024-02-01", "❌ La fecha inicial no puede ser posterior a la final."},
      {"2024-01-01", "2024-02-02",
       "❌ El rango máximo por solicitud es de 31 días (1 mes). Divide la descarga en periodos mensuales."},
      {"el lunes", "2024-02-01", "❌ Fecha inválida: «el lunes». Usa el formato YYYY-MM-DD."},
      {"2019-03-01", "2019-03-02",
       "❌ El SAT solo permite descargar los últimos 5 años. La fecha inicial mínima es 2019-03-17."},
  };
  for (const auto& c : cases) {
    escribir("campoDesde", c.desde);
    escribir("campoHasta", c.hasta);
    click(window(), item_named(view(), "botonDescargar"));
    EXPECT_EQ(mensaje(), c.mensaje);
    EXPECT_EQ(color_mensaje(), "#c62828");
    EXPECT_FALSE(test::shown(item_named(view(), "progreso")));
  }
  EXPECT_EQ(guion_.veces(), 0);
  // No job was started for any rejected range.
  EXPECT_EQ(win_->model().jobs().running(), 0);
}

TEST_F(DownloadWindow, ARunThatSatEndsInStateFiveShowsItsMessage) {
  const std::string id = nuevo_rfc("AAA010101AAA").id;
  nuevo_rfc("ZZZ010101ZZZ");
  // Two active RFCs and one switched off: the manual picker must hold only the two, with AAA
  // first.
  rfc_service::toggle_activo(nuevo_rfc("BBB010101BBB").id, false);
  // respuesta has a message, so once released the scripted downloader returns instead of throwing.
  guion_.respuesta.estado_final = "5";
  guion_.respuesta.mensaje = "Solicitud terminó en estado 5";
  abrir_descargas();
  EXPECT_EQ(filas("rfcManual"), 2) << "only active RFCs";
  EXPECT_EQ(elegido("rfcManual"), "AAA010101AAA");

  escribir("campoDesde", "2024-01-01");
  escribir("campoHasta", "2024-02-01");  // 31 days apart: accepted
  click(window(), item_named(view(), "botonDescargar"));
  // The in-progress text is already set when the click returns, before the worker reaches the
  // downloader.
  EXPECT_EQ(mensaje(), "Solicitando descarga al SAT (puede tardar)...");
  EXPECT_EQ(color_mensaje(), "#374151");
  // The worker is now blocked inside the downloader, so the in-flight state of the view can be
  // checked.
  ASSERT_TRUE(wait_until([&] { return guion_.veces() == 1; }));
  EXPECT_TRUE(test::shown(item_named(view(), "progreso")));
  EXPECT_FALSE(item_named(view(), "botonDescargar")->isEnabled()) << "one manual download at a time";
  EXPECT_EQ(descargas_en_curso(), 1);

  guion_.soltar();
  // The outcome is awaited on the window model's aviso rather than on the view's message.
  ASSERT_TRUE(wait_until([&] { return str(win_->model().aviso()) == "❌ Solicitud terminó en estado 5"; }));
  EXPECT_EQ(guion_.rfc_id, id);
  EXPECT_EQ(guion_.tipo, "recibidos");
  // A manual range covers whole days: it starts at 00:00:00 and ends on the last day at 23:59:59.
  EXPECT_EQ(guion_.desde, "2024-01-01 00:00:00");
  EXPECT_EQ(guion_.hasta, "2024-02-01 23:59:59");
  // The RFC id is passed both as the first argument and as the owner.
  EXPECT_EQ(guion_.owner, id);
  EXPECT_EQ(descargas_en_curso(), 0);
  // The view was rebuilt: the bar is gone and the button back.
  ASSERT_TRUE(wait_until([&] {
    return item_named(view(), "botonDescargar") && item_named(view(), "botonDescargar")->isEnabled();
  }));
  EXPECT_FALSE(test::shown(item_named(view(), "progreso")));
}

// A run reports its steps and its packages on the bar, and "Cancelar" reaches it through its
// connection; its result then says what it kept.
TEST_F(DownloadWindow, ARunShowsItsProgressAndCanBeCancelled) {
  nuevo_rfc("AAA010101AAA");
  abrir_descargas();
  // Atomic because the worker thread writes it and the test thread reads it.
  std::atomic<bool> vio_cancelar{false};
  modelo_->set_descargador([&](const std::string&, const std::string&, FechaHora, FechaHora,
                               const std::optional<std::string>&, const std::optional<std::string>&,
                               const download_service::Conexion& c) {
    using Paso = download_service::Avance::Paso;
    // Both reports go through the Conexion; the view shows the last step's text and 1 of 3
    // packages.
    c.avance({.paso = Paso::verificando, .verificacion = 2, .max_verificaciones = 30});
    c.avance({.paso = Paso::paquetes, .paquetes_hechos = 1, .paquetes_total = 3});
    // Until the user presses "Cancelar" (the test's own time limit ends it otherwise).
    for (int i = 0; i < 2000 && !(c.cancelar && c.cancelar->pedida()); ++i)
      std::this_thread::sleep_for(milliseconds(10));
    vio_cancelar = c.cancelar && c.cancelar->pedida();
    DownloadResult r;
    r.cancelada = true;
    r.mensaje = download_service::texto_cancelada(1, 3);
    return r;
  });
  click(window(), item_named(view(), "botonDescargar"));
  ASSERT_TRUE(wait_until([&] { return mensaje() == "Descargando los paquetes del SAT..."; }));
  ASSERT_TRUE(wait_until([&] { return modelo_->progresoTotal() == 3; }));
  EXPECT_EQ(modelo_->progresoHecho(), 1);
  // Only the leading "1/3" of the bar's text is compared.
  EXPECT_EQ(text_of(item_named(view(), "textoAvance")).substr(0, 3), "1/3");
  QQuickItem* cancelar = item_named(view(), "botonCancelar");
  ASSERT_TRUE(test::shown(cancelar));
  click(window(), cancelar);
  ASSERT_TRUE(wait_until([&] {
    return str(win_->model().aviso()) ==
           "⚠️ Descarga cancelada: 1 de 3 paquetes importados; la solicitud puede reanudarse.";
  }));
  EXPECT_TRUE(vio_cancelar);
  ASSERT_TRUE(wait_until([&] {
    return item_named(view(), "botonDescargar") && item_named(view(), "botonDescargar")->isEnabled();
  }));
  EXPECT_FALSE(test::shown(item_named(view(), "progreso")));
}

// Two downloads of one view-model in a row, with no rebuild between them: the first one's "Cancelar"
// does not stop the second.
TEST_F(DownloadWindow, ACancelDoesNotCarryOverToTheNextDownload) {
  const std::string id = nuevo_rfc("AAA010101AAA").id;
  // A view-model built apart from the view and tied to the window model, so no rebuild replaces it
  // between the two runs.
  open();
  DownloadViewModel vm;
  vm.setVentana(&win_->model());
  std::mutex m;
  std::vector<bool> parada_al_empezar;
  vm.set_descargador([&](const std::string&, const std::string&, FechaHora, FechaHora,
                         const std::optional<std::string>&, const std::optional<std::string>&,
                         const download_service::Conexion& c) {
    // Whether a cancel has been requested on the Conexion this run received.
    const auto parada = [&] { return c.cancelar && c.cancelar->pedida(); };
    std::size_t corrida;
    {
      std::lock_guard lock(m);
      // Each run records under m whether it began already cancelled; the vector's length numbers
      // the run.
      parada_al_empezar.push_back(parada());
      corrida = parada_al_empezar.size();
    }
    DownloadResult r;
    // The first run waits for the cancel and reports it; the second completes at once.
    if (corrida == 1) {
      for (int i = 0; i < 2000 && !parada(); ++i) std::this_thread::sleep_for(milliseconds(10));
      r.cancelada = parada();
      r.mensaje = download_service::texto_cancelada(0, 2);
    } else {
      r.completa = true;
      r.mensaje = "Descarga completada: 2 paquetes, 4 XML importados";
    }
    return r;
  });
  const auto corridas = [&] {
    std::lock_guard lock(m);
    return parada_al_empezar.size();
  };
  vm.descargarManual(QString::fromStdString(id), "recibidos", "2024-03-01", "2024-03-02");
  ASSERT_TRUE(wait_until([&] { return corridas() == 1; }));
  vm.cancelar();
  // The second download starts only once descargando has turned false.
  ASSERT_TRUE(wait_until([&] { return !vm.descargando(); }));
  EXPECT_EQ(str(vm.mensaje()),
            "⚠️ Descarga cancelada: 0 de 2 paquetes importados; la solicitud puede reanudarse.");

  vm.descargarManual(QString::fromStdString(id), "recibidos", "2024-03-01", "2024-03-02");
  ASSERT_TRUE(wait_until([&] { return corridas() == 2 && !vm.descargando(); }));
  EXPECT_EQ(str(vm.mensaje()), "✅ Descarga completada: 2 paquetes, 4 XML importados");
  // Both false: the second run did not inherit the first run's cancel request.
  EXPECT_EQ(parada_al_empezar, (std::vector<bool>{false, false}));
}

TEST_F(DownloadWindow, AFailedRunShowsTheError) {
  nuevo_rfc("AAA010101AAA");
  abrir_descargas();
  // Released before the click, and respuesta has no message, so the call throws at once.
  guion_.soltar();  // answers with the error at once
  click(window(), item_named(view(), "botonDescargar"));
  ASSERT_TRUE(
      wait_until([&] { return str(win_->model().aviso()) == "❌ No hay FIEL registrada para este RFC."; }));
}

TEST_F(DownloadWindow, ScheduledDownloadsAreAddedSwitchedAndDeleted) {
  const std::string id = nuevo_rfc("AAA010101AAA").id;
  fiel_vigente(id);
  abrir_descargas();
  EXPECT_EQ(elegido("rfcAuto"), "AAA010101AAA") << "an RFC with a valid e.firma is not marked";
  QQuickItem* frecuencia = item_named(view(), "frecuenciaAuto");
  // Index 1 of the frequency picker is "semanal", as the stored configuration confirms.
  frecuencia->setProperty("currentIndex", 1);
  click(window(), item_named(view(), "botonAgregar"));
  // Adding is checked straight after the click, with no wait.
  EXPECT_EQ(str(win_->model().aviso()), "✅ Descarga automática configurada.");
  auto configs = ds::listar_configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].rfc_id, id);
  EXPECT_EQ(configs[0].tipo, "recibidos");
  EXPECT_EQ(configs[0].frecuencia, "semanal");
  EXPECT_TRUE(configs[0].activo);

  // The rebuilt view lists it.
  ASSERT_TRUE(wait_until([&] { return item_named(view(), "config_0") != nullptr; }));
  QQuickItem* fila = item_named(view(), "config_0");
  EXPECT_EQ(text_of(item_named(fila, "tituloConfig")), "AAA010101AAA · Recibidos");
  EXPECT_EQ(text_of(item_named(fila, "detalleConfig")), "Frecuencia: semanal · Última: nunca");
  EXPECT_EQ(text_of(item_named(fila, "resultadoConfig")), "");
  EXPECT_FALSE(test::shown(item_named(view(), "sinConfigs")));

  // construcciones counts view builds; a higher value shows that the switch rebuilt the view.
  int builds = win_->model().construcciones();
  click(window(), item_named(fila, "switchConfig"));
  // The stored flag changes at once; the switch in the view follows only after the rebuild.
  EXPECT_FALSE(ds::listar_configs()[0].activo);
  ASSERT_TRUE(wait_until([&] { return win_->model().construcciones() > builds; }));
  ASSERT_TRUE(wait_until([&] {
    QQuickItem* f = item_named(view(), "config_0");
    return f && !item_named(f, "switchConfig")->property("checked").toBool();
  }));

  // Deleting asks first; "Cancelar" keeps it, "Eliminar" removes it (and rebuilds the view).
  for (const char* respuesta : {"botonCancelarEliminarConfig", "botonAceptarEliminarConfig"}) {
    // Fetched again each round and held in a QPointer, which becomes null if the dialog is
    // destroyed, so the wait below also ends when deleting rebuilds the view.
    QPointer<QObject> dialogo = test::find_named(view(), "dialogoEliminarConfig");
    ASSERT_NE(dialogo, nullptr);
    click(window(), item_named(item_named(view(), "config_0"), "botonEliminarConfig"));
    ASSERT_TRUE(wait_until([&] { return dialogo->property("opened").toBool(); }));
    EXPECT_EQ(str(dialogo->property("texto").toString()),
              "¿Eliminar la descarga automática de AAA010101AAA · Recibidos?");
    EXPECT_EQ(ds::listar_configs().size(), 1u) << "nothing happens before the answer";
    // The answer buttons are looked up inside the dialog's footer item.
    auto* footer = dialogo->property("footer").value<QQuickItem*>();
    click(window(), item_named(footer, respuesta));
    ASSERT_TRUE(wait_until([&] { return !dialogo || !dialogo->property("visible").toBool(); }));
    if (std::string(respuesta) == "botonCancelarEliminarConfig") {
      EXPECT_EQ(ds::listar_configs().size(), 1u) << "Cancelar keeps it";
    }
  }
  // After the second round, "Eliminar", nothing is stored and the empty-list text is back.
  EXPECT_TRUE(ds::listar_configs().empty());
  ASSERT_TRUE(wait_until([&] { return test::shown(item_named(view(), "sinConfigs")); }));
}

// Scheduling for an RFC without a valid e.firma is refused with the service's reason before asking it,
// and nothing is stored; the drop-down marks such RFCs.
TEST_F(DownloadWindow, AnRfcWithoutValidEfirmaCannotBeScheduled) {
  nuevo_rfc("AAA010101AAA");
  abrir_descargas();
  // The automatic picker marks an RFC without e.firma, while the manual picker lists it plainly.
  EXPECT_EQ(elegido("rfcAuto"), "AAA010101AAA · sin e.firma vigente");
  EXPECT_EQ(elegido("rfcManual"), "AAA010101AAA");
  click(window(), item_named(view(), "botonAgregar"));
  EXPECT_EQ(mensaje(),
            "❌ El RFC AAA010101AAA no tiene e.firma; súbela en la vista RFC antes de programar descargas.");
  EXPECT_EQ(color_mensaje(), "#c62828");
  EXPECT_TRUE(ds::listar_configs().empty());
  // The refusal goes only to the view's message; the window's aviso stays empty.
  EXPECT_EQ(str(win_->model().aviso()), "");
}

TEST_F(DownloadWindow, ARecordedFailureIsShownInRed) {
  const std::string id = nuevo_rfc("AAA010101AAA").id;
  fiel_vigente(id);
  auto c = ds::crear_config(id, "emitidos", "diaria");
  // As the detail line below shows, recording a result also sets the last run to the fixed
  // "today".
  ds::detail::update_resultado(c.id, "Error: No hay FIEL registrada para este RFC.");
  abrir_descargas();
  QQuickItem* fila = item_named(view(), "config_0");
  ASSERT_NE(fila, nullptr);
  EXPECT_EQ(text_of(item_named(fila, "detalleConfig")), "Frecuencia: diaria · Última: 2024-03-15");
  QQuickItem* resultado = item_named(fila, "resultadoConfig");
  EXPECT_EQ(text_of(resultado), "Error: No hay FIEL registrada para este RFC.");
  // The colour is read from the item's color property and written as "#rrggbb" by QColor::name.
  EXPECT_EQ(resultado->property("color").value<QColor>().name().toStdString(), "#c62828");
}

TEST_F(DownloadWindow, TheSwitchStartsAndStopsTheScheduler) {
  abrir_descargas();
  QQuickItem* sw = item_named(view(), "switchPlanificador");
  click(window(), sw);
  // Each click starts or stops the fixture's scheduler before click returns.
  EXPECT_TRUE(planificador_.running());
  EXPECT_EQ(mensaje(), "Planificador de descargas: ACTIVO");
  EXPECT_EQ(color_mensaje(), "#2e7d32");
  click(window(), sw);
  EXPECT_FALSE(planificador_.running());
  EXPECT_EQ(mensaje(), "Planificador de descargas: DETENIDO");
  EXPECT_EQ(color_mensaje(), "#c62828");
  EXPECT_FALSE(sw->property("checked").toBool());
}

// Stored requests as runs leave them: one still pending, one done.
void guardar_solicitudes() {
  // Both rows are written in one write session and committed together.
  auto s = db::get_session(db::Intent::Write);
  models::SatSolicitud pendiente;
  pendiente.id = "SOL-PENDIENTE";
  pendiente.rfc_id = "r1";
  pendiente.rfc = "AAA010101AAA";
  pendiente.tipo = "emitidos";
  pendiente.fecha_inicial = "2024-03-01T00:00:00";
  pendiente.fecha_final = "2024-03-31T23:59:59";
  pendiente.estado = "pendiente";
  pendiente.mensaje = "Timeout tras 30 verificaciones (estado 2)";
  pendiente.created_at = "2024-03-14T10:00:00+00:00";
  store::insert(s.db(), pendiente);
  models::SatSolicitud hecha = pendiente;
  hecha.id = "SOL-HECHA";
  hecha.tipo = "recibidos";
  hecha.fecha_inicial = "2024-02-01T00:00:00";
  hecha.fecha_final = "2024-02-29T23:59:59";
  hecha.estado = "descargada";
  // The finished request lists two packages, both downloaded, shown as 2/2; the pending one has
  // none and shows 0/0.
  hecha.numero_cfdis = 5;
  hecha.paquetes_json = R"(["A", "B"])";
  hecha.descargados_json = R"(["A", "B"])";
  hecha.mensaje = "Descarga completada: 2 paquetes, 5 XML importados";
  hecha.created_at = "2024-03-01T10:00:00+00:00";
  store::insert(s.db(), hecha);
  s.commit();
}

TEST_F(DownloadWindow, StoredRequestsAreListedAndThoseLeftPendingCanBeResumed) {
  abrir_descargas();
  EXPECT_TRUE(test::shown(item_named(view(), "sinSolicitudes")));
  EXPECT_EQ(text_of(item_named(view(), "sinSolicitudes")), "No hay solicitudes de descarga guardadas.");

  guardar_solicitudes();
  // The requests were stored after the view opened, so the list is reloaded explicitly.
  modelo_->recargarSolicitudes();
  QQuickTest::qWaitForPolish(window());
  struct Fila {
    const char* nombre;
    std::vector<std::pair<const char*, std::string>> celdas;
    bool reanudar;
  };
  // solicitud_0 is the pending request and solicitud_1 the finished one; only the pending one
  // offers Reanudar.
  const Fila filas_esperadas[] = {
      {"solicitud_0",
       {{"celdaRfc", "AAA010101AAA"},
        {"celdaTipo", "Emitidos"},
        {"celdaRango", "2024-03-01 a 2024-03-31"},
        {"celdaEstado", "pendiente"},
        {"celdaCfdis", "0"},
        {"celdaPaquetes", "0/0"},
        {"celdaMensaje", "Timeout tras 30 verificaciones (estado 2)"}},
       true},
      {"solicitud_1",
       {{"celdaTipo", "Recibidos"},
        {"celdaRango", "2024-02-01 a 2024-02-29"},
        {"celdaEstado", "descargada"},
        {"celdaCfdis", "5"},
        {"celdaPaquetes", "2/2"}},
       false},
  };
  for (const auto& f : filas_esperadas) {
    QQuickItem* fila = item_named(view(), f.nombre);
    ASSERT_NE(fila, nullptr) << f.nombre;
    for (const auto& [celda, texto] : f.celdas) EXPECT_EQ(text_of(item_named(fila, celda)), texto) << celda;
    EXPECT_EQ(test::shown(item_named(fila, "botonReanudar")), f.reanudar) << f.nombre;
  }
  EXPECT_FALSE(test::shown(item_named(view(), "sinSolicitudes")));

  // "Reanudar" runs as a job, like a manual download, and its outcome stays in sight.
  std::mutex m;
  std::condition_variable cv;
  bool suelta = false;
  std::vector<std::string> pedidas;
  // Like the scripted downloader, the resume blocks until released so the in-flight state can be
  // checked.
  modelo_->set_reanudar([&](const std::string& id, const download_service::Conexion&) {
    std::unique_lock lock(m);
    pedidas.push_back(id);
    cv.wait(lock, [&] { return suelta; });
    DownloadResult r;
    r.mensaje = "Descarga completada: 1 paquetes, 3 XML importados";
    r.completa = true;
    return r;
  });
  QQuickItem* boton = item_named(item_named(view(), "solicitud_0"), "botonReanudar");
  // invokeMethod emits the button's clicked signal directly, without a mouse press.
  QMetaObject::invokeMethod(boton, "clicked");
  // The waiting text goes to the requests' own message, separate from the form's.
  EXPECT_EQ(str(modelo_->mensajeSolicitudes()), "Reanudando la solicitud en el SAT (puede tardar)...");
  EXPECT_TRUE(modelo_->descargando());
  EXPECT_FALSE(boton->isEnabled()) << "one SAT job of the window at a time";
  {
    std::lock_guard lock(m);
    suelta = true;
    cv.notify_all();
  }
  ASSERT_TRUE(wait_until(
      [&] { return str(win_->model().aviso()) == "✅ Descarga completada: 1 paquetes, 3 XML importados"; }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(pedidas, std::vector<std::string>{"SOL-PENDIENTE"});
  }

  // The rebuilt view shows the list again; a resume that fails says why.
  ASSERT_TRUE(wait_until([&] { return item_named(view(), "solicitud_0") != nullptr; }));
  // The view was rebuilt, so the old pointer is dropped; the new view-model is fetched and needs
  // its own resume function.
  modelo_ = qobject_cast<DownloadViewModel*>(test::find_named(view(), "modeloDescargas"));
  ASSERT_NE(modelo_, nullptr);
  // This resume throws at once; its message reaches the window's aviso behind "❌".
  modelo_->set_reanudar([](const std::string& id, const download_service::Conexion&) -> DownloadResult {
    throw ValueError("La solicitud " + id + " ya se está descargando en otro proceso.");
  });
  QMetaObject::invokeMethod(item_named(item_named(view(), "solicitud_0"), "botonReanudar"), "clicked");
  ASSERT_TRUE(wait_until([&] {
    return str(win_->model().aviso()) ==
           "❌ La solicitud SOL-PENDIENTE ya se está descargando en otro proceso.";
  }));
}

}  // namespace
}  // namespace orvanta::download_view
