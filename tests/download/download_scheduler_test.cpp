/*
 * Tests the download scheduler at three levels. The first is date parsing and the SAT range rules.
 * The second is the pending period that a configuration's frequency and last run give on a given
 * day. The third is the stored configurations, with the e.firma checks made when one is created.
 * The cycle tests give DownloadScheduler a downloader lambda that records its arguments and
 * answers from a script, and fix the clock at noon of 2024-03-15 with ScopedClock, so requested
 * periods and recorded dates compare as text. The thread tests count worker threads by name and
 * use a gate that holds a download open, to check start, stop and a start during a stop.
 */
#include "app/core/download/download_scheduler.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/timeutil.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta::download_scheduler {
namespace {

using download_service::DownloadResult;
using download_service::FechaHora;
using namespace std::chrono;

// A registered RFC with the defaults of everything else.
models::Rfc nuevo_rfc(const std::string& rfc) {
  rfc_service::RfcInput in;
  in.rfc = rfc;
  return rfc_service::crear_rfc(in);
}

// A stored e.firma as far as scheduling cares: its validity, UTC "YYYY-MM-DDTHH:MM:SS+00:00".
void fiel_guardada(const std::string& rfc_id, const std::string& desde, const std::string& hasta) {
  // Inserted directly with store::insert inside a write session retried by with_write_retry,
  // without going through fiel_service and its certificate files.
  models::Fiel f;
  f.rfc_id = rfc_id;
  f.cert_b64 = "AA==";
  f.encrypted_key = models::Bytes(96, 0);
  f.valid_from = desde;
  f.valid_to = hasta;
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), f); });
}

// Dereferences leer_fecha unchecked, so it is only for texts known to be valid dates.
Fecha F(const char* text) { return *leer_fecha(text); }
// Adds n days through sys_days, so months and leap years roll over: mas(2024-02-28, 2) is
// 2024-03-01.
Fecha mas(Fecha f, int n) { return year_month_day(sys_days(f) + days(n)); }

// Noon of a local calendar date, as the scheduler's clock.
timeutil::TimePoint mediodia(Fecha f) {
  // mktime reads tm as local time, and tm_isdst = -1 lets it decide daylight saving itself. Noon
  // keeps the result on the same local date under any offset of a few hours.
  std::tm tm{};
  tm.tm_year = static_cast<int>(f.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(f.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(f.day()));
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

std::string fecha_hora(FechaHora t) {
  // The instant is split into its day and the time within that day; for the end of a range that is
  // 2024-03-01 plus 23:59:59.
  const auto d = floor<days>(t);
  const hh_mm_ss hms(t - d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02ld:%02ld:%02ld",
                texto_fecha(year_month_day(sys_days(d.time_since_epoch()))).c_str(),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return buf;
}

// leer_fecha accepts only a four-digit year and a two-digit month and day, joined by hyphens with
// nothing around them, and only dates that exist. Each accepted text formats back unchanged
// through texto_fecha.
TEST(Dates, OnlyRealCalendarDatesInTheIsoForm) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"2024-02-29", true},  {"2023-02-29", false}, {"2024-13-01", false},  {"2024-00-10", false},
      {"2024-1-05", false},  {"2024/01/05", false}, {" 2024-01-05", false}, {"2024-01-05 ", false},
      {"2024-01-5x", false}, {"", false},           {"ayer", false},        {"2024-01-05T00:00:00", false},
      {"+024-01-05", false}, {"0001-01-01", true},
  };
  for (const auto& c : cases) {
    auto f = leer_fecha(c.text);
    EXPECT_EQ(f.has_value(), c.ok) << c.text;
    if (f) {
      EXPECT_EQ(texto_fecha(*f), c.text);
    }
  }
  // The throwing form names the rejected text and the expected format in its ValueError.
  EXPECT_EQ(test::failure_of([] { leer_fecha_o_error("31/01/2024"); }),
            "ValueError: Fecha inválida: «31/01/2024». Usa el formato YYYY-MM-DD.");
}

// The range starts at midnight of the first date and ends at 23:59:59 of the last, here across the
// end of a leap February.
TEST(Dates, ARunCoversItsLastDayWhole) {
  auto [desde, hasta] = rango_de_fechas(F("2024-02-28"), F("2024-03-01"));
  EXPECT_EQ(fecha_hora(desde), "2024-02-28 00:00:00");
  EXPECT_EQ(fecha_hora(hasta), "2024-03-01 23:59:59");
}

// The frequencies come in this order with their lengths in days, and names are matched
// case-sensitively, so Diaria is unknown.
TEST(Frequencies, NamesAndDaysInOrder) {
  ASSERT_EQ(FREQUENCIAS.size(), 3u);
  EXPECT_EQ(FREQUENCIAS[0].nombre, "diaria");
  EXPECT_EQ(FREQUENCIAS[0].dias, 1);
  EXPECT_EQ(FREQUENCIAS[1].nombre, "semanal");
  EXPECT_EQ(FREQUENCIAS[1].dias, 7);
  EXPECT_EQ(FREQUENCIAS[2].nombre, "mensual");
  EXPECT_EQ(FREQUENCIAS[2].dias, 30);
  EXPECT_EQ(dias_de("Diaria"), std::nullopt);
}

// periodo_pendiente gives the dates a configuration still has to download on a given day, or
// nothing when it is not due.
TEST(PendingPeriod, PerFrequencyAndLastRun) {
  const Fecha D = F("2024-03-15");
  struct Case {
    const char* name;
    const char* frecuencia;
    std::optional<std::string> ultima;
    int hoy;                                     // days after D
    std::optional<std::pair<int, int>> periodo;  // days after D
  };
  auto d = [&](int n) { return texto_fecha(mas(D, n)); };
  // The cases show these rules. Never run: the period runs from dias days back through today, so
  // mensual gives 30 back, 31 dates. After a run on day u, it is due once today - u reaches dias,
  // from u + 1 through today, at most 31 dates; mensual run 45 days ago gives -44 through -44 + 30
  // = -14. An unreadable or empty last run counts as never run, an unknown frequency counts as one
  // day, and only the date part of a date-time is read.
  const Case cases[] = {
      {"diaria never run", "diaria", std::nullopt, 0, {{-1, 0}}},
      {"diaria empty last run", "diaria", "", 0, {{-1, 0}}},
      {"diaria after its run", "diaria", d(0), 0, std::nullopt},
      {"diaria the day after its run", "diaria", d(0), 1, {{1, 1}}},
      {"diaria with a date-time last run", "diaria", d(-1) + "T08:30:00", 0, {{0, 0}}},
      {"semanal run 3 days ago", "semanal", d(-3), 0, std::nullopt},
      {"semanal run 6 days ago", "semanal", d(-6), 0, std::nullopt},
      {"semanal run 7 days ago", "semanal", d(-7), 0, {{-6, 0}}},
      {"mensual never run: 31 dates", "mensual", std::nullopt, 0, {{-30, 0}}},
      {"mensual run 29 days ago", "mensual", d(-29), 0, std::nullopt},
      {"mensual run 30 days ago", "mensual", d(-30), 0, {{-29, 0}}},
      {"mensual run 45 days ago: 31 dates at most", "mensual", d(-45), 0, {{-44, -14}}},
      {"unknown frequency as diaria", "quincenal", std::nullopt, 0, {{-1, 0}}},
      {"unknown frequency run yesterday", "quincenal", d(-1), 0, {{0, 0}}},
      {"unknown frequency run today", "", d(0), 0, std::nullopt},
      {"last run that is not a date", "semanal", "ayer", 0, {{-7, 0}}},
      {"last run with a month 13", "diaria", "2024-13-01", 0, {{-1, 0}}},
      {"last run in the future", "semanal", d(2), 0, std::nullopt},
      {"last run in the future, 6 days after it", "semanal", d(2), 8, std::nullopt},
      {"last run in the future, 7 days after it", "semanal", d(2), 9, {{3, 9}}},
  };
  for (const auto& c : cases) {
    DownloadConfig cfg;
    cfg.frecuencia = c.frecuencia;
    cfg.ultima_ejecucion = c.ultima;
    // Each case is evaluated on D plus hoy days, and the expected bounds are compared as text.
    auto p = detail::periodo_pendiente(cfg, mas(D, c.hoy));
    ASSERT_EQ(p.has_value(), c.periodo.has_value()) << c.name;
    if (p) {
      EXPECT_EQ(texto_fecha(p->first), d(c.periodo->first)) << c.name;
      EXPECT_EQ(texto_fecha(p->second), d(c.periodo->second)) << c.name;
    }
  }
}

// validar_rango checks the order of the dates first, then the length, then the age, and the first
// failure is the error raised; a future range is allowed.
TEST(Range, SatRulesInOrder) {
  const Fecha D = F("2024-03-15");
  // The age limit counts back from today, so the clock is fixed at noon of D.
  timeutil::ScopedClock clock([&] { return mediodia(D); });
  const std::string limite = texto_fecha(mas(D, -1825));
  // 1825 days before 2024-03-15: the leap days of 2020 and 2024 make it the 17th rather than the
  // 15th.
  ASSERT_EQ(limite, "2019-03-17");
  const std::string anios =
      "ValueError: El SAT solo permite descargar los últimos 5 años. La fecha inicial mínima es " + limite +
      ".";
  const std::string mes =
      "ValueError: El rango máximo por solicitud es de 31 días (1 mes). Divide la descarga en periodos "
      "mensuales.";
  const std::string orden = "ValueError: La fecha inicial no puede ser posterior a la final.";
  struct Case {
    std::string desde, hasta, error;
  };
  // A range may span 31 days, which is 32 dates; 32 days apart is refused. The earliest allowed
  // start is limite itself.
  const Case cases[] = {
      {"2024-01-01", "2024-02-01", ""},   // 31 days apart: 32 dates
      {"2024-01-01", "2024-02-02", mes},  // 32 days apart
      {"2024-02-01", "2024-03-03", ""},   // across a leap day, 31 days apart
      {"2024-03-15", "2024-03-15", ""},
      {"2024-03-16", "2024-03-15", orden},
      {"2024-03-16", "2024-01-01", orden},  // order before length
      {limite, texto_fecha(mas(F(limite.c_str()), 31)), ""},
      {texto_fecha(mas(F(limite.c_str()), -1)), limite, anios},
      {"2010-01-01", "2010-03-01", mes},  // length before age
      {"2024-12-01", "2024-12-31", ""},   // the future is not refused
  };
  for (const auto& c : cases) {
    // failure_of yields an empty text when nothing is thrown, which is what the valid cases
    // expect.
    EXPECT_EQ(test::failure_of([&] { validar_rango(F(c.desde.c_str()), F(c.hasta.c_str())); }), c.error)
        << c.desde << " .. " << c.hasta;
  }
}

// A database with two RFCs, each with an e.firma valid today, and a clock that says D at noon.
class Configs : public ::testing::Test {
 protected:
  // Every Configs test starts with two RFCs whose stored e.firma runs from 2023 to 2027, so it is
  // valid on D.
  void SetUp() override {
    rfc_a_ = nuevo_rfc("AAA010101AAA").id;
    rfc_b_ = nuevo_rfc("BBB010101BBB").id;
    for (const auto& id : {rfc_a_, rfc_b_})
      fiel_guardada(id, "2023-01-01T00:00:00+00:00", "2027-01-01T00:00:00+00:00");
  }
  test::TempDatabase db_;
  const Fecha D = F("2024-03-15");
  // clock_ is declared after D, so D is already set whenever the clock's lambda reads it.
  timeutil::ScopedClock clock_{[this] { return mediodia(D); }};
  std::string rfc_a_, rfc_b_;
};

// crear_config checks the RFC first, then tipo, then frecuencia, and each refusal stores nothing.
// The optional fourth argument sets activo.
TEST_F(Configs, CreateChecksInOrderAndStoresTheRfcText) {
  struct Case {
    std::string rfc_id, tipo, frecuencia, error;
  };
  const Case cases[] = {
      {"no-existe", "bogus", "bogus", "ValueError: RFC no encontrado."},
      {rfc_a_, "ambos", "bogus", "ValueError: tipo debe ser 'emitidos' o 'recibidos'"},
      {rfc_a_, "emitidos", "anual", "ValueError: frecuencia debe ser diaria, semanal o mensual"},
      {rfc_a_, "recibidos", "Diaria", "ValueError: frecuencia debe ser diaria, semanal o mensual"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::failure_of([&] { crear_config(c.rfc_id, c.tipo, c.frecuencia); }), c.error) << c.tipo;
  EXPECT_TRUE(listar_configs().empty());

  auto b = crear_config(rfc_b_, "emitidos", "semanal", false);
  auto a1 = crear_config(rfc_a_, "recibidos", "diaria");
  auto a2 = crear_config(rfc_a_, "recibidos", "diaria");  // the same again is allowed
  // Each configuration gets its own 36-character id.
  EXPECT_NE(a1.id, a2.id);
  EXPECT_EQ(a1.id.size(), 36u);
  // Listed by RFC text: the two AAA configurations come before the BBB one, even though BBB was
  // made first.
  auto all = listar_configs();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].rfc, "AAA010101AAA");
  EXPECT_EQ(all[1].rfc, "AAA010101AAA");
  EXPECT_EQ(all[2].id, b.id);
  EXPECT_EQ(all[2].rfc_id, rfc_b_);
  EXPECT_EQ(all[2].rfc, "BBB010101BBB");
  EXPECT_EQ(all[2].tipo, "emitidos");
  EXPECT_EQ(all[2].frecuencia, "semanal");
  EXPECT_FALSE(all[2].activo);
  EXPECT_EQ(all[2].ultima_ejecucion, std::nullopt);
  EXPECT_EQ(all[2].ultimo_resultado, std::nullopt);
}

// motivo_sin_fiel_vigente returns the reason an RFC cannot be scheduled at ahora, or nothing. Both
// bounds of the validity are inclusive, and the date in a message is the UTC date of the bound
// that was crossed.
TEST(EfirmaForScheduling, ReasonsNamedWithTheRfcAndTheDate) {
  // Noon UTC of 2024-03-15, compared against the UTC validity strings; a bound one second away
  // from it decides the expired and not-yet-valid cases.
  const timeutil::TimePoint ahora = sys_days(year(2024) / 3 / 15) + hours(12);
  auto fiel = [](const char* desde, const char* hasta) {
    models::Fiel f;
    f.valid_from = desde;
    f.valid_to = hasta;
    return std::optional<models::Fiel>(f);
  };
  struct Case {
    const char* name;
    std::optional<models::Fiel> fiel;
    std::optional<std::string> motivo;
  };
  const Case cases[] = {
      {"none stored", std::nullopt,
       "El RFC AAA010101AAA no tiene e.firma; súbela en la vista RFC antes de programar descargas."},
      {"expired yesterday", fiel("2020-01-01T00:00:00+00:00", "2024-03-14T23:59:59+00:00"),
       "La e.firma del RFC AAA010101AAA venció el 2024-03-14; sube una vigente en la vista RFC antes de "
       "programar descargas."},
      {"expired this morning", fiel("2020-01-01T00:00:00+00:00", "2024-03-15T11:59:59+00:00"),
       "La e.firma del RFC AAA010101AAA venció el 2024-03-15; sube una vigente en la vista RFC antes de "
       "programar descargas."},
      {"not valid yet", fiel("2024-03-15T12:00:01+00:00", "2028-01-01T00:00:00+00:00"),
       "La e.firma del RFC AAA010101AAA es válida a partir del 2024-03-15; programa la descarga desde esa "
       "fecha."},
      {"valid from this instant", fiel("2024-03-15T12:00:00+00:00", "2028-01-01T00:00:00+00:00"),
       std::nullopt},
      {"valid until this instant", fiel("2020-01-01T00:00:00+00:00", "2024-03-15T12:00:00+00:00"),
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(motivo_sin_fiel_vigente("AAA010101AAA", c.fiel, ahora), c.motivo) << c.name;
}

// Real certificates, stored as the RFC view stores them, with validity dates around today: a
// configuration that could only fail is refused and nothing is stored; one made earlier stays.
TEST_F(Configs, CreateRefusesAnRfcWithoutAValidEfirma) {
  // rfc_c gets no e.firma, rfc_d one that ended three days before noon of D, and rfc_e one that
  // starts two days after it.
  const auto rfc_c = nuevo_rfc("CCC010101CCC").id;
  const auto rfc_d = nuevo_rfc("DDD010101DDD").id;
  const auto rfc_e = nuevo_rfc("EEE010101EEE").id;
  test::TempDir dir;
  const auto guardar = [&](const std::string& id, const std::string& rfc, system_clock::time_point desde,
                           system_clock::time_point hasta) {
    test::TestFielOptions o;
    o.not_before = desde;
    o.not_after = hasta;
    const auto f = test::make_test_fiel(rfc, o);
    auto [cer, key] = f.write(dir.path(), rfc);
    fiel_service::guardar_fiel(id, cer, key, f.password);
  };
  const auto hoy = mediodia(D);
  guardar(rfc_d, "DDD010101DDD", hoy - days(400), hoy - days(3));
  guardar(rfc_e, "EEE010101EEE", hoy + days(2), hoy + days(800));
  // The dates the messages quote are the UTC day of each certificate bound, cut with floor<days>.
  const std::string vencio = texto_fecha(year_month_day(floor<days>(hoy - days(3))));
  const std::string valida = texto_fecha(year_month_day(floor<days>(hoy + days(2))));
  struct Case {
    std::string rfc_id, error;
  };
  const Case cases[] = {
      {rfc_c,
       "ValueError: El RFC CCC010101CCC no tiene e.firma; súbela en la vista RFC antes de programar "
       "descargas."},
      {rfc_d, "ValueError: La e.firma del RFC DDD010101DDD venció el " + vencio +
                  "; sube una vigente en la vista RFC antes de programar descargas."},
      {rfc_e, "ValueError: La e.firma del RFC EEE010101EEE es válida a partir del " + valida +
                  "; programa la descarga desde esa fecha."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::failure_of([&] { crear_config(c.rfc_id, "recibidos", "diaria"); }), c.error);
    // motivo_no_programable gives the same reason as the refusal, without the ValueError prefix.
    EXPECT_EQ(motivo_no_programable(c.rfc_id), c.error.substr(std::string("ValueError: ").size()));
  }
  EXPECT_TRUE(listar_configs().empty());

  // A bad tipo is still reported as such for an RFC without e.firma: the input is checked first.
  EXPECT_EQ(test::failure_of([&] { crear_config(rfc_c, "todos", "diaria"); }),
            "ValueError: tipo debe ser 'emitidos' o 'recibidos'");

  // An e.firma removed after scheduling leaves the configuration in place.
  const auto c = crear_config(rfc_a_, "emitidos", "diaria");
  EXPECT_EQ(motivo_no_programable(rfc_a_), std::nullopt);
  fiel_service::eliminar_fiel(rfc_a_);
  ASSERT_EQ(listar_configs().size(), 1u);
  EXPECT_EQ(listar_configs()[0].id, c.id);
}

// actualizar_config changes activo and frecuencia only when they are given. A frequency that is
// empty or unknown is dropped without error, while activo still applies.
TEST_F(Configs, UpdateSetsWhatIsGivenAndIgnoresAnUnknownFrequency) {
  auto c = crear_config(rfc_a_, "emitidos", "diaria");
  EXPECT_EQ(test::failure_of([] { actualizar_config("otra"); }), "ValueError: Configuración no encontrada.");

  auto u = actualizar_config(c.id, false);
  EXPECT_FALSE(u.activo);
  EXPECT_EQ(u.frecuencia, "diaria");
  u = actualizar_config(c.id, std::nullopt, "mensual");
  EXPECT_FALSE(u.activo);
  EXPECT_EQ(u.frecuencia, "mensual");
  for (const char* ignored : {"", "anual"}) {
    u = actualizar_config(c.id, true, std::string(ignored));
    EXPECT_EQ(u.frecuencia, "mensual") << ignored;
    EXPECT_TRUE(u.activo);
  }
  // A recorded run survives an update.
  detail::update_resultado(c.id, "2 XML importados, 0 duplicados");
  u = actualizar_config(c.id, false);
  EXPECT_EQ(u.ultima_ejecucion, "2024-03-15");
  EXPECT_EQ(u.ultimo_resultado, "2 XML importados, 0 duplicados");
  ASSERT_EQ(listar_configs().size(), 1u);
  EXPECT_EQ(listar_configs()[0].ultimo_resultado, "2 XML importados, 0 duplicados");
  EXPECT_FALSE(listar_configs()[0].activo);

  eliminar_config(c.id);
  eliminar_config(c.id);  // gone already: not an error
  EXPECT_TRUE(listar_configs().empty());
  EXPECT_EQ(test::failure_of([&] { actualizar_config(c.id, true); }),
            "ValueError: Configuración no encontrada.");
}

// The configurations table is absent on a new database, yet listing still answers with an empty
// list. A later init_db keeps the stored row.
TEST_F(Configs, TheTableIsMadeOnFirstUseAndKeptAfterwards) {
  {
    auto s = db::get_session();
    SQLite::Statement st(s.db(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'download_configs'");
    st.executeStep();
    ASSERT_EQ(st.getColumn(0).getInt(), 0);
  }
  EXPECT_TRUE(listar_configs().empty());
  crear_config(rfc_a_, "emitidos", "diaria");
  db::init_db();
  EXPECT_EQ(listar_configs().size(), 1u);
}

// A downloader that records its calls and answers from a script keyed by RFC id.
struct Llamada {
  std::string rfc_id, tipo, desde, hasta;
  std::optional<std::string> directorio, owner;
};

// Cycle tests capture the scheduler's log in log_. TearDown removes the sink, so nothing writes to
// the stream after the fixture is gone.
class Cycle : public Configs {
 protected:
  void SetUp() override {
    Configs::SetUp();
    log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
  }
  void TearDown() override { log::set_sink_for_tests(nullptr); }

  // guion is captured by copy. guion.at throws for an RFC with no entry, so each RFC a cycle
  // reaches needs one. Calls are appended under m_ because the thread tests run the downloader on
  // the worker thread.
  Descargador grabadora(std::map<std::string, std::function<DownloadResult()>> guion) {
    return [this, guion](const std::string& rfc_id, const std::string& tipo, FechaHora desde, FechaHora hasta,
                         const std::optional<std::string>& dir, const std::optional<std::string>& owner,
                         const download_service::Conexion&) {
      {
        std::lock_guard lock(m_);
        llamadas_.push_back({rfc_id, tipo, fecha_hora(desde), fecha_hora(hasta), dir, owner});
      }
      return guion.at(rfc_id)();
    };
  }
  std::optional<DownloadConfig> config(const std::string& id) {
    for (auto& c : listar_configs())
      if (c.id == id) return c;
    return std::nullopt;
  }
  // Writes a last run straight into the table, as if an earlier cycle had left it.
  void set_ultima(const std::string& id, const std::string& fecha, const std::string& resultado) {
    auto s = db::get_session(db::Intent::Write);
    SQLite::Statement st(
        s.db(), "UPDATE download_configs SET ultima_ejecucion = ?, ultimo_resultado = ? WHERE id = ?");
    st.bind(1, fecha);
    st.bind(2, resultado);
    st.bind(3, id);
    st.exec();
    s.commit();
  }

  std::ostringstream log_;
  std::mutex m_;
  std::vector<Llamada> llamadas_;
};

// With the clock at 2024-03-15: falla (diaria, never run) asks for 03-14 to 03-15, and ok
// (semanal, never run) asks for 03-08 to 03-15. rechazada (mensual, last run 2024-01-30) asks for
// 01-31 through 01-31 + 30 = 03-01. pausada is skipped because it is inactive.
TEST_F(Cycle, RecordsEachRunAndGoesOnAfterAFailure) {
  // Listed by RFC: the failing one comes first.
  auto falla = crear_config(rfc_a_, "emitidos", "diaria");
  auto ok = crear_config(rfc_b_, "recibidos", "semanal");
  auto pausada = crear_config(rfc_b_, "emitidos", "diaria", false);
  set_ultima(pausada.id, "2024-01-01", "7 XML importados, 0 duplicados");
  // A refusal state returns normally: a run with zero documents, recorded as incomplete with its reason.
  auto rechazada = crear_config(rfc_b_, "emitidos", "mensual");
  set_ultima(rechazada.id, "2024-01-30", "");

  int llamadas_b = 0;
  // B's first call completes with 3 imported and 1 duplicate, and the second ends without
  // completa. Which of B's configurations gets which is not fixed, so their results are compared
  // as a set.
  DownloadScheduler s(seconds(60), grabadora({
                                       {rfc_a_, []() -> DownloadResult { throw SatError("Token inválido"); }},
                                       {rfc_b_,
                                        [&] {
                                          DownloadResult r;
                                          if (llamadas_b++ == 0) {
                                            r.xml_importados = 3;
                                            r.duplicados = 1;
                                            r.completa = true;
                                          } else {
                                            r.estado_final = "5";
                                            r.mensaje = "Solicitud terminó en estado 5";
                                          }
                                          return r;
                                        }},
                                   }));
  // ejecutar_ciclo returns one line for each run that failed or did not complete.
  const auto incompletas = s.ejecutar_ciclo();

  ASSERT_EQ(llamadas_.size(), 3u);
  ASSERT_EQ(incompletas.size(), 2u);
  EXPECT_EQ(incompletas[0], "AAA010101AAA emitidos: Error: Token inválido");
  // An incomplete run is written as Incompleta, then its message, then its counts in brackets.
  EXPECT_EQ(
      incompletas[1],
      "BBB010101BBB emitidos: Incompleta: Solicitud terminó en estado 5 (0 XML importados, 0 duplicados)");
  EXPECT_EQ(llamadas_[0].rfc_id, rfc_a_);
  EXPECT_EQ(llamadas_[0].tipo, "emitidos");
  EXPECT_EQ(llamadas_[0].desde, "2024-03-14 00:00:00");
  EXPECT_EQ(llamadas_[0].hasta, "2024-03-15 23:59:59");
  EXPECT_EQ(llamadas_[0].directorio, std::nullopt);
  // A scheduled run gets no directory and the RFC id as owner.
  EXPECT_EQ(llamadas_[0].owner, rfc_a_);
  // The two of RFC B, in no fixed order among themselves.
  std::set<std::string> rangos{llamadas_[1].tipo + " " + llamadas_[1].desde + " " + llamadas_[1].hasta,
                               llamadas_[2].tipo + " " + llamadas_[2].desde + " " + llamadas_[2].hasta};
  EXPECT_EQ(rangos, (std::set<std::string>{"recibidos 2024-03-08 00:00:00 2024-03-15 23:59:59",
                                           "emitidos 2024-01-31 00:00:00 2024-03-01 23:59:59"}));

  EXPECT_EQ(config(falla.id)->ultimo_resultado, "Error: Token inválido");
  EXPECT_EQ(config(falla.id)->ultima_ejecucion, "2024-03-15");
  std::set<std::string> resultados{*config(ok.id)->ultimo_resultado, *config(rechazada.id)->ultimo_resultado};
  EXPECT_EQ(resultados, (std::set<std::string>{
                            "3 XML importados, 1 duplicados",
                            "Incompleta: Solicitud terminó en estado 5 (0 XML importados, 0 duplicados)"}));
  EXPECT_EQ(config(ok.id)->ultima_ejecucion, "2024-03-15");
  EXPECT_EQ(config(pausada.id)->ultima_ejecucion, "2024-01-01");
  EXPECT_EQ(config(pausada.id)->ultimo_resultado, "7 XML importados, 0 duplicados");

  const std::string log = log_.str();
  EXPECT_NE(
      log.find("[INFO] app.core.services.download_scheduler: Descarga automática AAA010101AAA emitidos: "
               "2024-03-14 a 2024-03-15"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("[ERROR] app.core.services.download_scheduler: Fallo descarga automática AAA010101AAA: "
                     "Token inválido"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Descarga automática BBB010101BBB: 3 XML importados, 1 duplicados"), std::string::npos)
      << log;

  // Everything ran today: a second cycle the same day asks for nothing.
  s.ejecutar_ciclo();
  EXPECT_EQ(llamadas_.size(), 3u);
  // ultimo_ciclo is the cycle's time from the clock as YYYY-MM-DD HH:MM:SS, 19 characters.
  auto st = s.status();
  EXPECT_FALSE(st.running);
  // status lists every configuration, the paused one included.
  EXPECT_EQ(st.configs.size(), 4u);
  ASSERT_TRUE(st.ultimo_ciclo.has_value());
  EXPECT_EQ(st.ultimo_ciclo->substr(0, 11), "2024-03-15 ");
  EXPECT_EQ(st.ultimo_ciclo->size(), 19u);
}

// Each run is told to the observers as it ends, with whether it failed (an error or a run that did not
// bring in everything) and the text it recorded; an observer that throws does not stop the cycle, and
// one removed hears nothing more.
TEST_F(Cycle, ObserversHearEachRunWithItsOutcome) {
  // All three are due. A throws, B recibidos completes, and B emitidos returns without completa,
  // which counts as a failure for observers.
  const auto a = crear_config(rfc_a_, "emitidos", "diaria");
  crear_config(rfc_b_, "recibidos", "diaria");
  crear_config(rfc_b_, "emitidos", "diaria");
  DownloadScheduler s(seconds(60), [&](const std::string& rfc_id, const std::string& tipo, FechaHora,
                                       FechaHora, const std::optional<std::string>&,
                                       const std::optional<std::string>&, const download_service::Conexion&) {
    if (rfc_id == rfc_a_) throw SatError("Token inválido");
    DownloadResult r;
    if (tipo == "recibidos") {
      r.xml_importados = 2;
      r.completa = true;
    } else {
      r.mensaje = "Solicitud terminó en estado 5";
    }
    return r;
  });
  s.set_reanudador(nullptr);
  // The observer that throws is registered before the recording one, and the other runs are still
  // heard.
  s.observar([](const DownloadConfig&, bool, const std::string&) { throw RuntimeError("observador roto"); });
  std::set<std::string> oidos;
  // observar returns the id that dejar_de_observar takes.
  const auto id = s.observar([&](const DownloadConfig& c, bool fallo, const std::string& texto) {
    oidos.insert(c.rfc + " " + c.tipo + (fallo ? " fallo: " : " bien: ") + texto);
  });
  s.ejecutar_ciclo();
  EXPECT_EQ(oidos, (std::set<std::string>{
                       "AAA010101AAA emitidos fallo: Error: Token inválido",
                       "BBB010101BBB recibidos bien: 2 XML importados, 0 duplicados",
                       "BBB010101BBB emitidos fallo: Incompleta: Solicitud terminó en estado 5 (0 XML "
                       "importados, 0 duplicados)",
                   }));

  s.dejar_de_observar(id);
  oidos.clear();
  // A last run of yesterday makes A due again for the next cycle.
  set_ultima(a.id, "2024-03-14", "");
  s.ejecutar_ciclo();
  EXPECT_EQ(config(a.id)->ultima_ejecucion, "2024-03-15") << "the run happened";
  EXPECT_TRUE(oidos.empty());
}

// The scheduler's default downloader is the real run: for an RFC without stored e.firma it fails
// before any exchange with SAT, and the cycle records and reports why instead of stopping.
TEST_F(Cycle, WithoutStoredEfirmaTheRunRecordsTheReason) {
  auto c = crear_config(rfc_a_, "recibidos", "diaria");
  fiel_service::eliminar_fiel(rfc_a_);  // removed after the configuration was made
  DownloadScheduler s;                  // the real pipeline
  const auto incompletas = s.ejecutar_ciclo();
  EXPECT_EQ(incompletas,
            std::vector<std::string>{"AAA010101AAA recibidos: Error: No hay FIEL registrada para este RFC."});
  auto got = config(c.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ultima_ejecucion, "2024-03-15");
  EXPECT_EQ(got->ultimo_resultado, "Error: No hay FIEL registrada para este RFC.");
  // Nothing was asked of SAT, so nothing was kept to resume.
  EXPECT_TRUE(download_service::listar_solicitudes().empty());
  EXPECT_NE(log_.str().find("Fallo descarga automática AAA010101AAA: No hay FIEL registrada para este RFC."),
            std::string::npos)
      << log_.str();
}

// The worker threads of this process that carry the scheduler's name.
int hilos_del_planificador() {
  int n = 0;
  // The comm file holds a thread's name cut to 15 characters, so the name is cut the same way
  // before comparing.
  const std::string nombre = std::string(NOMBRE_HILO).substr(0, 15);
  // Lists this process's threads through the Linux /proc file system.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string linea;
    std::getline(comm, linea);
    if (linea == nombre) ++n;
  }
  return n;
}

// The count once it has settled on `n`, or what it is after 20 s: a thread that has ended leaves the
// process's list a moment later.
int hilos_cuando(int n) {
  auto deadline = steady_clock::now() + seconds(20);
  // Polls every 10 ms until the count is n or the 20 s have passed.
  while (hilos_del_planificador() != n && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  return hilos_del_planificador();
}

// A downloader that blocks until the test lets it go.
struct Compuerta {
  std::mutex m;
  std::condition_variable cv;
  bool abierta = false;
  int entradas = 0;
  DownloadResult esperar() {
    std::unique_lock lock(m);
    ++entradas;
    cv.notify_all();
    cv.wait(lock, [&] { return abierta; });
    DownloadResult r;
    r.completa = true;
    return r;
  }
  bool entrado(int n) {
    std::unique_lock lock(m);
    // True once n downloads have entered, false after 20 s.
    return cv.wait_for(lock, seconds(20), [&] { return entradas >= n; });
  }
  void abrir() {
    std::lock_guard lock(m);
    abierta = true;
    cv.notify_all();
  }
};

TEST_F(Cycle, TwoStartsMakeOneThreadAndStopEndsIt) {
  DownloadScheduler s(seconds(60), grabadora({}));
  EXPECT_EQ(hilos_del_planificador(), 0);
  s.start();
  // A second start while running makes no new thread.
  s.start();
  EXPECT_TRUE(s.running());
  EXPECT_TRUE(s.status().running);
  EXPECT_EQ(hilos_del_planificador(), 1);
  // The first cycle runs at once.
  auto deadline = steady_clock::now() + seconds(20);
  while (!s.status().ultimo_ciclo && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(s.status().ultimo_ciclo.has_value());

  s.stop();
  EXPECT_FALSE(s.running());
  // The worker's thread leaves /proc shortly after stop, so the count is polled.
  EXPECT_EQ(hilos_cuando(0), 0);
  // Stopped: a start makes a new thread.
  s.start();
  EXPECT_TRUE(s.running());
  EXPECT_EQ(hilos_del_planificador(), 1);
  s.stop();
  EXPECT_EQ(hilos_cuando(0), 0);
  const std::string log = log_.str();
  EXPECT_NE(log.find("Planificador de descargas iniciado (intervalo 60s)"), std::string::npos) << log;
  EXPECT_NE(log.find("Planificador de descargas detenido"), std::string::npos) << log;
}

// running stays true until the worker ends, and the blocked run records nothing until its download
// returns.
TEST_F(Cycle, StopDoesNotWaitForABlockedDownload) {
  auto c = crear_config(rfc_a_, "emitidos", "diaria");
  Compuerta compuerta;
  DownloadScheduler s(seconds(60), [&](auto&&...) { return compuerta.esperar(); });
  s.start();
  ASSERT_TRUE(compuerta.entrado(1));

  // Returns after its 5 seconds with the download still blocked; the worker goes on alone.
  s.stop();
  EXPECT_TRUE(s.running());
  EXPECT_EQ(config(c.id)->ultima_ejecucion, std::nullopt);

  compuerta.abrir();
  // esperar_fin returns true once the worker has ended within the time given.
  ASSERT_TRUE(s.esperar_fin(seconds(20)));
  EXPECT_FALSE(s.running());
  EXPECT_EQ(config(c.id)->ultimo_resultado, "0 XML importados, 0 duplicados");
  EXPECT_EQ(hilos_cuando(0), 0);
}

// stop with a 50 ms limit returns while the download is blocked. A start then keeps that worker
// instead of making a second one.
TEST_F(Cycle, StartWhileStoppingKeepsTheWorkerRunning) {
  crear_config(rfc_a_, "emitidos", "diaria");
  Compuerta compuerta;
  DownloadScheduler s(seconds(60), [&](auto&&...) { return compuerta.esperar(); });
  s.start();
  ASSERT_TRUE(compuerta.entrado(1));
  s.stop(milliseconds(50));
  ASSERT_TRUE(s.running());
  s.start();
  EXPECT_EQ(hilos_del_planificador(), 1);
  compuerta.abrir();
  // Revived rather than ended after its cycle.
  EXPECT_FALSE(s.esperar_fin(milliseconds(300)));
  EXPECT_TRUE(s.running());
  EXPECT_EQ(hilos_del_planificador(), 1);
  s.stop();
  EXPECT_FALSE(s.running());
}

// A table with the scheduler's name but the wrong columns makes every cycle throw. With a 1 s
// interval, the loop must log at least two such errors within 20 s and still be running.
TEST_F(Cycle, AFailedCycleIsLoggedAndTheLoopGoesOn) {
  {
    // A table of the same name that is not the scheduler's: every read of it fails.
    auto session = db::get_session(db::Intent::Write);
    session.db().exec("CREATE TABLE download_configs (otra TEXT)");
    session.commit();
  }
  DownloadScheduler s(seconds(1), grabadora({}));
  s.start();
  auto deadline = steady_clock::now() + seconds(20);
  auto errores = [&] {
    const std::string log = log_.str();
    int n = 0;
    for (auto p = log.find("Error en ciclo de descargas: "); p != std::string::npos;
         p = log.find("Error en ciclo de descargas: ", p + 1))
      ++n;
    return n;
  };
  while (errores() < 2 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_GE(errores(), 2) << log_.str();
  EXPECT_TRUE(s.running());
  s.stop();
  EXPECT_NE(log_.str().find(
                "[ERROR] app.core.services.download_scheduler: Error en ciclo de descargas: no such column"),
            std::string::npos)
      << log_.str();
}

// Requests earlier runs left with SAT go first; failing to resume them keeps no configuration waiting.
TEST_F(Cycle, StoredRequestsAreResumedBeforeTheConfigurationsRun) {
  // The resume step is called before any configuration runs. Its exception is logged, and the due
  // configuration still runs.
  crear_config(rfc_a_, "emitidos", "diaria");
  std::vector<std::string> orden;
  DownloadScheduler s(seconds(60), [&](auto&&...) {
    orden.push_back("configuración");
    DownloadResult r;
    r.mensaje = "ok";
    return r;
  });
  s.set_reanudador([&](const download_service::Conexion&) -> std::vector<DownloadResult> {
    orden.push_back("reanudar");
    throw RuntimeError("disco lleno");
  });
  s.ejecutar_ciclo();
  EXPECT_EQ(orden, (std::vector<std::string>{"reanudar", "configuración"}));
  EXPECT_NE(log_.str().find("[ERROR] app.core.services.download_scheduler: Error reanudando solicitudes "
                            "guardadas: disco lleno"),
            std::string::npos)
      << log_.str();
}

// The process-wide scheduler has a 60 s interval and is not running until it is started.
TEST(GlobalScheduler, OneObjectWithTheDefaultInterval) {
  EXPECT_EQ(scheduler.intervalo_segundos(), seconds(60));
  EXPECT_FALSE(scheduler.running());
}

}  // namespace
}  // namespace orvanta::download_scheduler
