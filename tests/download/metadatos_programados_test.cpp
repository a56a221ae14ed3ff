// Scheduled metadata and the weekly 69-B refresh: the configuration's setting in its table (an older
// table gains it), a due configuration that runs both requests, and the list refreshed only when due,
// its failures told to the observers without stopping the cycle.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include "app/core/base/errors.h"
#include "app/core/base/json.h"
#include "app/core/base/timeutil.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/download/download_scheduler.h"
#include "tests/support/test_support.h"

namespace orvanta::download_scheduler {
namespace {

using download_service::DownloadResult;
using download_service::FechaHora;
using namespace std::chrono;

// HOY is the fixed date every scheduler test runs on; the fixture's clock is pinned to noon of
// this day.
const Fecha HOY{year{2024}, month{3}, day{15}};

// Builds noon of the given date in local time: mktime reads tm_year as years since 1900 and tm_mon
// from zero, so 2024-03-15 goes in as 124, 2 and 15. tm_isdst of -1 lets mktime decide daylight
// saving itself.
timeutil::TimePoint mediodia(Fecha f) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(f.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(f.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(f.day()));
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

// Renders a time point in the UTC form with an offset, the text lista_vencida is expected to read
// back.
std::string utc(timeutil::TimePoint t) { return timeutil::format_utc(t, timeutil::UtcForm::offset); }

// Each test gets its own temporary database and a clock fixed at noon of HOY. SetUp leaves two
// RFCs, each with a stored FIEL; ids_[0] is AAA010101AAA and ids_[1] is BBB010101BBB.
class Programados : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* rfc : {"AAA010101AAA", "BBB010101BBB"}) {
      rfc_service::RfcInput in;
      in.rfc = rfc;
      const auto id = rfc_service::crear_rfc(in).id;
      // The FIEL's validity window, 2023 to 2027, brackets HOY.
      models::Fiel f;
      f.rfc_id = id;
      f.cert_b64 = "AA==";
      f.encrypted_key = models::Bytes(96, 0);
      f.valid_from = "2023-01-01T00:00:00+00:00";
      f.valid_to = "2027-01-01T00:00:00+00:00";
      db::with_write_retry([&](db::Session& s) { store::insert(s.db(), f); });
      ids_.push_back(id);
    }
  }
  // Looks a configuration up through listar_configs, so each call re-reads what is stored. It
  // gives nullopt when the id is not listed.
  std::optional<DownloadConfig> config(const std::string& id) {
    for (auto& c : listar_configs())
      if (c.id == id) return c;
    return std::nullopt;
  }

  // db_ is declared before clock_ and ids_, so the temporary database exists before SetUp writes
  // into it.
  test::TempDatabase db_;
  // For the fixture's lifetime, timeutil's current time answers noon of HOY.
  timeutil::ScopedClock clock_{[] { return mediodia(HOY); }};
  std::vector<std::string> ids_;
};

TEST_F(Programados, TheMetadataSettingIsStoredAndUpdated) {
  // The fifth argument is what the test reads back as metadatos. The second configuration leaves
  // it out and gets it off.
  const auto con = crear_config(ids_[0], "emitidos", "diaria", true, true);
  const auto sin = crear_config(ids_[1], "recibidos", "semanal");
  EXPECT_TRUE(config(con.id)->metadatos);
  EXPECT_FALSE(config(sin.id)->metadatos);
  EXPECT_EQ(to_json(*config(con.id))["metadatos"], true);

  // Only what is given changes.
  actualizar_config(con.id, false);
  EXPECT_TRUE(config(con.id)->metadatos);
  EXPECT_FALSE(actualizar_config(con.id, std::nullopt, std::nullopt, false).metadatos);
  EXPECT_FALSE(config(con.id)->metadatos);
  EXPECT_TRUE(actualizar_config(sin.id, std::nullopt, std::nullopt, true).metadatos);
  EXPECT_TRUE(config(sin.id)->metadatos);
}

// A table made by an earlier version, without the column, gains it on first use and keeps its rows.
TEST_F(Programados, AnOlderTableGainsTheColumnAndKeepsItsRows) {
  {
    // The old-shaped table is created before any scheduler call touches the database, so the first
    // listar_configs finds it without the metadatos column.
    auto s = db::get_session(db::Intent::Write);
    s.db().exec(
        "CREATE TABLE download_configs (id TEXT PRIMARY KEY, rfc_id TEXT NOT NULL, rfc TEXT NOT NULL, "
        "tipo TEXT NOT NULL, frecuencia TEXT NOT NULL, activo INTEGER DEFAULT 1, ultima_ejecucion TEXT, "
        "ultimo_resultado TEXT)");
    s.db().exec(
        "INSERT INTO download_configs VALUES ('vieja', '" + ids_[0] +
        "', 'AAA010101AAA', 'emitidos', 'diaria', 1, '2024-03-01', '3 XML importados, 0 duplicados')");
    // The commit is needed so the session opened by listar_configs sees the table and its row.
    s.commit();
  }
  // This first listing adds the column. The old row reads metadatos as false and keeps its earlier
  // result text.
  const auto configs = listar_configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].id, "vieja");
  EXPECT_FALSE(configs[0].metadatos);
  EXPECT_EQ(configs[0].ultimo_resultado, "3 XML importados, 0 duplicados");
  // The added column can be written on the old row like any other.
  EXPECT_TRUE(actualizar_config("vieja", std::nullopt, std::nullopt, true).metadatos);
  EXPECT_TRUE(config("vieja")->metadatos);
}

// One recorded downloader call: clase is "CFDI" for the XML request or "Metadata" for the metadata
// one, together with the period asked for.
struct Llamada {
  std::string clase, rfc_id, tipo;
  FechaHora desde, hasta;
};

// The scheduler here runs with scripted downloaders instead of real requests. Every call lands in
// llamadas_, and every observer notice lands in oidos_.
class Ciclo : public Programados {
 protected:
  // Scripts keyed by RFC id; each run is recorded.
  void preparar(DownloadScheduler& s, std::map<std::string, std::function<DownloadResult()>> xml,
                std::map<std::string, std::function<DownloadResult()>> meta) {
    // The script maps are captured by value. at() throws std::out_of_range for an RFC with no
    // script, so a configuration a test did not expect to run shows up as an error.
    s.set_descargador([this, xml](const std::string& rfc_id, const std::string& tipo, FechaHora d,
                                  FechaHora h, const std::optional<std::string>&,
                                  const std::optional<std::string>&, const download_service::Conexion&) {
      llamadas_.push_back({"CFDI", rfc_id, tipo, d, h});
      return xml.at(rfc_id)();
    });
    s.set_descargador_metadatos([this, meta](const std::string& rfc_id, const std::string& tipo, FechaHora d,
                                             FechaHora h, const std::optional<std::string>&,
                                             const download_service::Conexion&) {
      llamadas_.push_back({"Metadata", rfc_id, tipo, d, h});
      return meta.at(rfc_id)();
    });
    s.set_reanudador(nullptr);
    // Notices become "RFC fallo: text" or "RFC bien: text" in a set, so tests check membership
    // without caring about order or repeats.
    s.observar([this](const DownloadConfig& c, bool fallo, const std::string& texto) {
      oidos_.insert(c.rfc + (fallo ? " fallo: " : " bien: ") + texto);
    });
  }
  DownloadScheduler s{seconds(60), nullptr};
  std::vector<Llamada> llamadas_;
  std::set<std::string> oidos_;
};

// A complete XML result, which the scheduler words as "n XML importados, 0 duplicados".
DownloadResult completa_xml(int n) {
  DownloadResult r;
  r.xml_importados = n;
  r.completa = true;
  return r;
}

// A complete metadata result, worded as "n registros de metadatos, c cancelaciones".
DownloadResult completa_meta(int n, int cancelaciones) {
  DownloadResult r;
  r.contenido = "Metadata";
  r.metadatos_registros = n;
  r.metadatos_cancelaciones = cancelaciones;
  r.completa = true;
  return r;
}

// The configuration that asks for metadata runs both requests over the same period, the XML first; the
// other runs only the XML. Both results are recorded in one text; a failed metadata run is a failed run.
TEST_F(Ciclo, AConfigurationWithMetadataRunsBothOverTheSamePeriod) {
  const auto con = crear_config(ids_[0], "recibidos", "semanal", true, true);
  const auto sin = crear_config(ids_[1], "emitidos", "diaria");
  preparar(s, {{ids_[0], [] { return completa_xml(4); }}, {ids_[1], [] { return completa_xml(1); }}},
           {{ids_[0], [] { return completa_meta(9, 2); }}});
  // ejecutar_ciclo returns the runs that did not complete, so an empty list means every run
  // finished.
  EXPECT_TRUE(s.ejecutar_ciclo().empty());

  // Only the first RFC's calls are kept, so the order check does not depend on which configuration
  // ran first.
  std::vector<Llamada> de_a;
  for (const auto& l : llamadas_)
    if (l.rfc_id == ids_[0]) de_a.push_back(l);
  ASSERT_EQ(de_a.size(), 2u);
  EXPECT_EQ(de_a[0].clase, "CFDI");
  EXPECT_EQ(de_a[1].clase, "Metadata");
  EXPECT_EQ(de_a[1].tipo, "recibidos");
  EXPECT_EQ(de_a[1].desde, de_a[0].desde);
  EXPECT_EQ(de_a[1].hasta, de_a[0].hasta);
  // 3 = the XML and metadata calls for con, plus the XML call alone for sin.
  EXPECT_EQ(llamadas_.size(), 3u) << "the configuration without metadata asks only for the XML";
  // The metadata text follows the XML text after " · Metadatos: " in one stored result.
  EXPECT_EQ(config(con.id)->ultimo_resultado,
            "4 XML importados, 0 duplicados · Metadatos: 9 registros de metadatos, 2 cancelaciones");
  EXPECT_EQ(config(sin.id)->ultimo_resultado, "1 XML importados, 0 duplicados");
}

TEST_F(Ciclo, AFailedMetadataRunIsAFailedRunAndTheOthersGoOn) {
  const auto con = crear_config(ids_[0], "emitidos", "diaria", true, true);
  const auto otra = crear_config(ids_[1], "emitidos", "diaria", true, true);
  preparar(s, {{ids_[0], [] { return completa_xml(2); }}, {ids_[1], [] { return completa_xml(1); }}},
           {{ids_[0], []() -> DownloadResult { throw SatError("Token inválido"); }},
            {ids_[1], [] { return completa_meta(3, 0); }}});
  const auto incompletas = s.ejecutar_ciclo();
  const std::string texto = "2 XML importados, 0 duplicados · Metadatos: Error: Token inválido";
  // An incomplete run is listed as "RFC tipo: result text".
  EXPECT_EQ(incompletas, std::vector<std::string>{"AAA010101AAA emitidos: " + texto});
  EXPECT_EQ(config(con.id)->ultimo_resultado, texto);
  EXPECT_EQ(config(otra.id)->ultimo_resultado,
            "1 XML importados, 0 duplicados · Metadatos: 3 registros de metadatos, 0 cancelaciones");
  EXPECT_TRUE(oidos_.count("AAA010101AAA fallo: " + texto));
}

// lista_vencida decides from the stored read time and the current time whether the 69-B list is
// due.
TEST(ListaVencida, DueWhenAbsentUnreadableOrOlderThanAWeek) {
  const auto ahora = system_clock::from_time_t(1710504000);  // 2024-03-15 12:00:00 UTC
  struct Case {
    std::optional<std::string> leida_at;
    bool vencida;
  };
  // An absent or unreadable time is due. One second past seven days is due, while one second short
  // is not. A zone-less "2024-03-14 08:00:00" is read and is only a day old, so it is not due.
  // 2024-03-01 is fourteen days back, so it is due.
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {"", true},
      {"ayer", true},
      {utc(ahora - hours(24 * 7) - seconds(1)), true},
      {utc(ahora - hours(24 * 7) + seconds(1)), false},
      {"2024-03-14 08:00:00", false},
      {"2024-03-01T08:00:00Z", true},
      {utc(ahora), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lista_vencida(c.leida_at, ahora), c.vencida) << c.leida_at.value_or("(ausente)");
}

// The refresh is called when the stored list is a week old, with the authorities of the scheduler's
// connection, and not otherwise; a scheduler not given it never refreshes.
TEST_F(Ciclo, TheListIsRefreshedOnlyWhenDue) {
  crear_config(ids_[0], "emitidos", "diaria");
  preparar(s, {{ids_[0], [] { return completa_xml(0); }}}, {});
  download_service::Conexion c;
  c.ca_file = "/tmp/autoridades.pem";
  s.set_conexion(c);
  // The list reads as six days old at the fixed noon, one day short of due.
  std::optional<std::string> leida = utc(mediodia(HOY) - hours(24 * 6));
  std::vector<std::optional<std::filesystem::path>> llamadas;
  // The first function reports when the list was last read. The second performs the refresh with
  // an optional CA file and records the path it was given.
  RefrescoLista refresco{[&] { return leida; },
                         [&](const std::optional<std::filesystem::path>& ca) {
                           llamadas.push_back(ca);
                           lista_69b::Resultado r;
                           r.aceptada = true;
                           r.mensaje = "Lista 69-B guardada: 3 contribuyentes";
                           return r;
                         }};
  // Before set_refresco_lista the scheduler has no refresh to call, whatever the date says.
  s.ejecutar_ciclo();  // without the refresh
  s.set_refresco_lista(refresco);
  s.ejecutar_ciclo();
  EXPECT_TRUE(llamadas.empty()) << "six days old";
  // Eight days old is past the week, so the next cycle refreshes.
  leida = utc(mediodia(HOY) - hours(24 * 8));
  s.ejecutar_ciclo();
  ASSERT_EQ(llamadas.size(), 1u);
  // The CA path handed to the refresh is the ca_file of the connection set on the scheduler.
  EXPECT_EQ(llamadas[0], std::filesystem::path("/tmp/autoridades.pem"));
  // Refresh notices come under the name "Lista 69-B", the way a configuration's notices come under
  // its RFC.
  EXPECT_TRUE(oidos_.count("Lista 69-B bien: Lista 69-B guardada: 3 contribuyentes"));
  // The date still reads old (a store that did not record it): not asked again in the next cycle.
  s.ejecutar_ciclo();
  EXPECT_EQ(llamadas.size(), 1u);
}

// A refused list or a network failure is a failed run named "Lista 69-B"; the configurations still run,
// and the next cycles do not ask again at once.
TEST_F(Ciclo, AFailedRefreshIsReportedWithoutStoppingTheCycle) {
  const auto cfg = crear_config(ids_[0], "emitidos", "diaria");
  preparar(s, {{ids_[0], [] { return completa_xml(2); }}}, {});
  int intentos = 0;
  // The reader reports no date, so the list counts as due on every cycle.
  s.set_refresco_lista({[] { return std::nullopt; },
                        [&](const std::optional<std::filesystem::path>&) -> lista_69b::Resultado {
                          // The first attempt fails with IOError. Its text reaches the observers
                          // as "Error: No se encontró el servidor".
                          if (++intentos == 1) throw IOError("No se encontró el servidor");
                          lista_69b::Resultado r;
                          r.mensaje = "El archivo no es la lista 69-B: falta la columna RFC";
                          return r;
                        }});
  // The refresh failure is not added to the incomplete runs, and the configuration still runs and
  // records its result.
  EXPECT_TRUE(s.ejecutar_ciclo().empty());
  EXPECT_EQ(intentos, 1);
  EXPECT_TRUE(oidos_.count("Lista 69-B fallo: Error: No se encontró el servidor"));
  EXPECT_EQ(config(cfg.id)->ultimo_resultado, "2 XML importados, 0 duplicados");

  // The date is still absent, yet the scheduler does not call the refresh again on the very next
  // cycle.
  s.ejecutar_ciclo();
  EXPECT_EQ(intentos, 1) << "retried only after a while";

  // A new refresh setting starts afresh: the refusal is told as a failure too.
  oidos_.clear();
  // This refresh does not set aceptada. Its message is heard as a failure, as the equality below
  // shows.
  s.set_refresco_lista({[] { return std::nullopt; },
                        [&](const std::optional<std::filesystem::path>&) {
                          ++intentos;
                          lista_69b::Resultado r;
                          r.mensaje = "El archivo no es la lista 69-B: falta la columna RFC";
                          return r;
                        }});
  s.ejecutar_ciclo();
  EXPECT_EQ(intentos, 2);
  // The set holds exactly one entry, so no configuration notice is heard in this cycle.
  EXPECT_EQ(
      oidos_,
      (std::set<std::string>{"Lista 69-B fallo: El archivo no es la lista 69-B: falta la columna RFC"}));
}

}  // namespace
}  // namespace orvanta::download_scheduler
