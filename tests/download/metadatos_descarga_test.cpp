// A metadata run against the strict stand-in for SAT: the request's kind, its stored row and the reuse
// rules within each kind, SAT's "no information", a cut-off run resumed, and the packages stored as
// metadata rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/core/base/errors.h"
#include "app/core/base/json.h"
#include "app/core/base/timeutil.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "app/core/download/download_service.h"
#include "app/core/metadatos/metadatos_service.h"
#include "app/core/sat/autenticacion.h"
#include "app/core/sat/solicitar_descarga.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta::download_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::Operacion;
using test::Verificacion;

constexpr const char* RFC = "AAA010101AAA";
constexpr const char* OTRO = "BBB020202BBB";
const std::string ID_XML = test::FakeSatDownload::ID_SOLICITUD;
const std::string ID_META = test::FakeSatDownload::ID_SOLICITUD_METADATOS;

FechaHora dia(int y, unsigned m, unsigned d) { return local_days{year{y} / month{m} / day{d}}; }

Verificacion terminada(std::vector<std::string> paquetes, std::string numero) {
  Verificacion v;
  v.numero_cfdis = std::move(numero);
  v.paquetes = std::move(paquetes);
  return v;
}

Verificacion en_proceso() {
  Verificacion v;
  v.estado = "2";
  v.mensaje = "En proceso";
  return v;
}

// Whether the metadata store can read a package yet: its placeholder says "sin implementar". A
// package with the header alone stores nothing.
bool lector_listo(const fs::path& dir) {
  const fs::path zip = dir / "vacio.zip";
  std::ofstream(zip, std::ios::binary) << test::paquete_metadatos("vacio", {});
  try {
    metadatos::guardar_paquete(zip, "prueba");
  } catch (const std::exception& e) {
    return std::string(e.what()).find("sin implementar") == std::string::npos;
  }
  return true;
}

struct MetadataRun : ::testing::Test {
  test::TempDatabase tdb;
  test::TempDir dir;
  test::TestCa ca = test::make_test_ca(dir / "ca");
  test::FakeSatDownload fake{ca};
  std::string rfc_id;
  std::vector<std::string> avisos;

  void SetUp() override {
    rfc_service::RfcInput in;
    in.rfc = RFC;
    rfc_id = rfc_service::crear_rfc(in).id;
    auto tf = test::make_test_fiel(RFC);
    auto [cer, key] = tf.write(dir.path());
    fiel_service::guardar_fiel(rfc_id, cer, key, tf.password);
  }

  Conexion conexion() {
    Conexion c;
    c.sat_base = fake.base_url();
    c.ca_file = ca.ca_cert;
    c.pausa = [](seconds) {};
    c.progreso = [this](std::string_view line) { avisos.emplace_back(line); };
    return c;
  }

  DownloadResult metadatos(const std::string& tipo = "emitidos", const Conexion* c = nullptr) {
    return descargar_metadatos(rfc_id, tipo, dia(2024, 3, 1), dia(2024, 3, 31), (dir / "descarga").string(),
                               c ? *c : conexion());
  }
  DownloadResult xml(const std::string& tipo = "emitidos") {
    return descargar_cfdi(rfc_id, tipo, dia(2024, 3, 1), dia(2024, 3, 31), (dir / "descarga").string(),
                          rfc_id, conexion());
  }

  std::optional<models::SatSolicitud> guardada(const std::string& id) {
    auto s = db::get_session();
    return store::get<models::SatSolicitud>(s.db(), id);
  }
  // A request of March an earlier run left with SAT, not finished yet.
  void dejar_pendiente(const std::string& id, const std::string& tipo_solicitud) {
    models::SatSolicitud f;
    f.id = id;
    f.rfc_id = rfc_id;
    f.rfc = RFC;
    f.tipo = "emitidos";
    f.tipo_solicitud = tipo_solicitud;
    f.fecha_inicial = solicitar_descarga::formato_fecha(dia(2024, 3, 1));
    f.fecha_final = solicitar_descarga::formato_fecha(dia(2024, 3, 31));
    f.estado = "pendiente";
    f.created_at = timeutil::now_utc(timeutil::UtcForm::offset);
    f.updated_at = f.created_at;
    db::with_write_retry([&](db::Session& s) { store::insert(s.db(), f); });
  }
  std::vector<test::SatDownloadRequest> solicitudes() {
    std::vector<test::SatDownloadRequest> out;
    for (const auto& r : fake.requests())
      if (r.operacion == Operacion::solicita_emitidos || r.operacion == Operacion::solicita_recibidos)
        out.push_back(r);
    return out;
  }
  std::vector<std::string> verificadas() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests())
      if (r.operacion == Operacion::verifica) out.push_back(r.atributos.at("IdSolicitud"));
    return out;
  }
  std::int64_t filas_metadatos() {
    auto s = db::get_session();
    return store::value<std::int64_t>(s.db(), "SELECT COUNT(*) FROM sat_metadatos").value_or(0);
  }
};

// Issued and received alike ask for metadata of every state (SAT takes "Todos" for received documents
// only in metadata), and the stored request says which kind it is.
TEST_F(MetadataRun, IssuedAndReceivedAskForTheMetadataOfEveryState) {
  for (const std::string tipo : {"emitidos", "recibidos"}) {
    SCOPED_TRACE(tipo);
    fake.script_verificaciones_metadatos({en_proceso(), terminada({}, "0")});
    const auto r = metadatos(tipo);
    const auto pedida = solicitudes().back();
    EXPECT_EQ(pedida.operacion,
              tipo == "emitidos" ? Operacion::solicita_emitidos : Operacion::solicita_recibidos);
    EXPECT_EQ(pedida.atributos.at("TipoSolicitud"), "Metadata");
    EXPECT_EQ(pedida.atributos.at("EstadoComprobante"), "Todos");
    EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
    EXPECT_EQ(r.contenido, "Metadata");
    EXPECT_EQ(r.tipo, tipo);
    EXPECT_EQ(r.id_solicitud, ID_META);
    EXPECT_TRUE(r.completa) << r.mensaje.value_or("");
    const auto fila = guardada(ID_META);
    ASSERT_TRUE(fila);
    EXPECT_EQ(fila->tipo_solicitud, "Metadata");
    EXPECT_EQ(fila->tipo, tipo);
    EXPECT_EQ(fila->estado, "descargada");
    const auto j = to_json(*fila);
    EXPECT_EQ(j["tipo_solicitud"], "Metadata");
  }
  // The XML of received documents still asks for vigentes only, as SAT demands.
  xml("recibidos");
  EXPECT_EQ(solicitudes().back().atributos.at("TipoSolicitud"), "CFDI");
  EXPECT_EQ(solicitudes().back().atributos.at("EstadoComprobante"), "Vigente");
  EXPECT_EQ(guardada(ID_XML)->tipo_solicitud, "CFDI");
}

// The stand-in is as strict as SAT: received XML only while vigente (301 otherwise), while a metadata
// request of received documents may ask for every state.
TEST_F(MetadataRun, TheStandInTakesEveryStateOfReceivedDocumentsOnlyInMetadata) {
  auto [fiel, rfc] = cargar_fiel_desde_bd(rfc_id);
  webservice::ClientOptions o;
  o.sat_base = fake.base_url();
  o.ca_file = ca.ca_cert;
  const std::string token = autenticacion::Autenticacion(fiel, o).obtener_token();
  solicitar_descarga::SolicitaDescarga cliente(fiel, o);
  solicitar_descarga::Filtros todos;
  todos.rfc_receptor = RFC;
  todos.estado_comprobante = "Todos";
  const auto xml = cliente.solicitar_recibidos(token, RFC, dia(2024, 3, 1), dia(2024, 3, 31), todos);
  EXPECT_EQ(xml.cod_estatus, "301");
  EXPECT_FALSE(xml.id_solicitud);
  todos.tipo_solicitud = "Metadata";
  const auto meta = cliente.solicitar_recibidos(token, RFC, dia(2024, 3, 1), dia(2024, 3, 31), todos);
  EXPECT_EQ(meta.cod_estatus, "5000");
  EXPECT_EQ(meta.id_solicitud, ID_META);
  EXPECT_EQ(fake.rechazos().size(), 1u);
}

// A request of one kind is never taken up by a run of the other: each asks SAT for its own. Within one
// kind the stored request is resumed instead of asked for again.
TEST_F(MetadataRun, StoredRequestsAreReusedOnlyWithinTheirKind) {
  fake.script_verificaciones({en_proceso()});
  fake.script_verificaciones_metadatos({terminada({}, "0")});
  dejar_pendiente("XML-PENDIENTE", "CFDI");
  const auto r = metadatos();
  EXPECT_EQ(r.id_solicitud, ID_META);
  EXPECT_EQ(solicitudes().size(), 1u);
  EXPECT_EQ(guardada("XML-PENDIENTE")->estado, "pendiente");

  // Now the other way round: a pending metadata request, and an XML run of the same range.
  dejar_pendiente("META-PENDIENTE", "Metadata");
  fake.script_verificaciones({terminada({}, "0")});
  const auto x = xml();
  EXPECT_EQ(x.contenido, "CFDI");
  EXPECT_EQ(solicitudes().size(), 1u) << "the XML run resumed its own stored request";
  EXPECT_EQ(x.id_solicitud, "XML-PENDIENTE");
  EXPECT_EQ(guardada("META-PENDIENTE")->estado, "pendiente");

  // A metadata run of that range resumes the metadata one.
  fake.set_solicitud_metadatos("META-PENDIENTE");
  fake.script_verificaciones_metadatos({terminada({}, "0")});
  const auto m = metadatos();
  EXPECT_EQ(solicitudes().size(), 1u);
  EXPECT_EQ(m.id_solicitud, "META-PENDIENTE");
  EXPECT_EQ(m.contenido, "Metadata");
  EXPECT_EQ(guardada("META-PENDIENTE")->estado, "descargada");
}

// SAT's 5004 ("no information found") is an answer for metadata: zero records, complete, the request
// closed as fetched. The XML path keeps what it did.
TEST_F(MetadataRun, NothingFoundCompletesWithZeroRecords) {
  Verificacion rechazo_5004;
  rechazo_5004.estado = "5";
  rechazo_5004.codigo_estado_solicitud = "5004";
  rechazo_5004.mensaje = "No se encontró la información";
  Verificacion terminada_5004 = terminada({}, "0");
  terminada_5004.cod_estatus = "5004";
  struct Case {
    const char* nombre;
    std::optional<Verificacion> verificacion;  // absent: SAT answers 5004 to the request itself
  };
  const std::vector<Case> cases = {
      {"al pedirla", std::nullopt},
      {"al verificarla, rechazada", rechazo_5004},
      {"al verificarla, terminada", terminada_5004},
      {"terminada sin paquetes", terminada({}, "3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nombre);
    {
      auto s = db::get_session(db::Intent::Write);
      s.db().exec("DELETE FROM sat_solicitudes");
      s.commit();
    }
    if (c.verificacion) {
      fake.set_solicitud_metadatos(ID_META);
      fake.script_verificaciones_metadatos({*c.verificacion});
    } else {
      fake.set_solicitud_metadatos(std::nullopt, "5004", "No se encontró la información");
    }
    const auto r = metadatos("recibidos");
    EXPECT_TRUE(r.completa);
    EXPECT_FALSE(r.cancelada);
    EXPECT_EQ(r.metadatos_registros, 0);
    EXPECT_EQ(r.errores, 0);
    EXPECT_EQ(r.mensaje, "El SAT no tiene información de este periodo: 0 registros de metadatos.");
    if (c.verificacion) {
      EXPECT_EQ(guardada(ID_META)->estado, "descargada");
    } else {
      EXPECT_EQ(listar_solicitudes().size(), 0u);
    }
  }
  // XML: a request SAT rejects stays rejected, and a 5004 to the request itself is still an error.
  fake.script_verificaciones({rechazo_5004});
  const auto x = xml();
  EXPECT_FALSE(x.completa);
  EXPECT_EQ(guardada(ID_XML)->estado, "rechazada");
  fake.set_solicitud(std::nullopt, "5004", "No se encontró la información");
  EXPECT_THROW(xml("recibidos"), RuntimeError);
}

// A run stopped while SAT prepares the request leaves it pending; the resume goes on with it as a
// metadata request.
TEST_F(MetadataRun, ACutOffRunIsResumedAsMetadata) {
  cancel::Token stop;
  Conexion c = conexion();
  c.cancelar = stop;
  c.pausa = [stop](seconds) { stop.pedir(); };
  fake.script_verificaciones_metadatos({en_proceso(), terminada({}, "0")});
  const auto r = metadatos("emitidos", &c);
  EXPECT_TRUE(r.cancelada);
  EXPECT_EQ(guardada(ID_META)->estado, "pendiente");

  const auto resultados = reanudar_solicitudes(conexion());
  ASSERT_EQ(resultados.size(), 1u);
  EXPECT_EQ(resultados[0].contenido, "Metadata");
  EXPECT_EQ(resultados[0].id_solicitud, ID_META);
  EXPECT_TRUE(resultados[0].completa);
  EXPECT_EQ(guardada(ID_META)->estado, "descargada");
  EXPECT_EQ(verificadas(), (std::vector<std::string>{ID_META, ID_META}));
  EXPECT_EQ(solicitudes().size(), 1u);
}

// A damaged package is an error and stays to be fetched again; the request is not closed.
TEST_F(MetadataRun, ATruncatedPackageIsNotRecordedAsFetched) {
  test::Rarezas cortado;
  cortado.truncar = 60;
  fake.set_paquete_metadatos("M_01", {test::documento_sat(1, RFC, OTRO)}, cortado);
  fake.script_verificaciones_metadatos({terminada({"M_01"}, "1")});
  const auto r = metadatos();
  EXPECT_FALSE(r.completa);
  EXPECT_EQ(r.errores, 1);
  EXPECT_NE(r.mensaje.value_or("").find("1 de 1 paquetes no se guardaron"), std::string::npos) << *r.mensaje;
  EXPECT_EQ(guardada(ID_META)->estado, "lista");
  EXPECT_EQ(guardada(ID_META)->descargados(), std::vector<std::string>{});
}

// --- With the metadata store in place ---

// Every package of the request is kept as a ZIP and stored: quirks and all, the records of both
// packages count once each.
TEST_F(MetadataRun, PackagesAreKeptAndStoredAsMetadataRows) {
  if (!lector_listo(dir.path())) GTEST_SKIP() << "el lector de metadatos aún no está";
  auto docs =
      std::vector<test::DocumentoSat>{test::documento_sat(1, RFC, OTRO), test::documento_sat(2, RFC, OTRO),
                                      test::documento_sat(3, RFC, OTRO)};
  docs[1].estatus = "0";
  docs[1].fecha_cancelacion = "2024-03-20 09:00:00";
  docs[2].rfc_a_cuenta_terceros = "CCC030303CCC";
  docs[2].nombre_a_cuenta_terceros = "Tercero";
  test::Rarezas primero;
  primero.lf_en_nombre = primero.lineas_en_blanco = primero.tercero = true;
  auto mas =
      std::vector<test::DocumentoSat>{test::documento_sat(4, RFC, OTRO), test::documento_sat(5, RFC, OTRO)};
  mas[0].nombre_emisor = "Compañía Ñandú";
  test::Rarezas segundo;
  segundo.windows_1252 = segundo.tilde_en_nombre = true;
  fake.set_paquete_metadatos("M_01", docs, primero);
  fake.set_paquete_metadatos("M_02", mas, segundo);
  fake.script_verificaciones_metadatos({terminada({"M_01", "M_02"}, "5")});

  const auto r = metadatos();
  EXPECT_TRUE(r.completa) << r.mensaje.value_or("");
  EXPECT_EQ(r.paquetes_descargados, 2);
  EXPECT_EQ(r.metadatos_registros, 5);
  EXPECT_EQ(r.errores, 0);
  EXPECT_EQ(filas_metadatos(), 5);
  EXPECT_TRUE(fs::exists(dir / "descarga" / RFC / ID_META / "M_01.zip"));
  EXPECT_EQ(guardada(ID_META)->estado, "descargada");
  EXPECT_EQ(guardada(ID_META)->descargados(), (std::vector<std::string>{"M_01", "M_02"}));
  EXPECT_EQ(to_json(r)["metadatos_registros"], 5);
  // The receiver's name with "~" is stored and reported with its package, text and line.
  const bool reportada = std::any_of(r.avisos.begin(), r.avisos.end(), [](const std::string& a) {
    return a.starts_with("Paquete M_02, M_02.txt línea 2");
  });
  EXPECT_TRUE(reportada) << json::dump(json::Json(r.avisos));
  auto s = db::get_session();
  EXPECT_EQ(store::value<std::string>(s.db(), "SELECT fecha_cancelacion FROM sat_metadatos WHERE uuid = ?",
                                      docs[1].uuid),
            "2024-03-20 09:00:00");
}

// A text without its Estatus column fails, naming the package; the other package still counts.
TEST_F(MetadataRun, ATextLackingEstatusFailsWhileTheOtherPackageCounts) {
  if (!lector_listo(dir.path())) GTEST_SKIP() << "el lector de metadatos aún no está";
  test::Rarezas sin_estatus;
  sin_estatus.sin_estatus = true;
  fake.set_paquete_metadatos("M_01", {test::documento_sat(1, RFC, OTRO)}, sin_estatus);
  fake.set_paquete_metadatos("M_02", {test::documento_sat(2, RFC, OTRO), test::documento_sat(3, RFC, OTRO)});
  fake.script_verificaciones_metadatos({terminada({"M_01", "M_02"}, "2")});
  const auto r = metadatos();
  EXPECT_FALSE(r.completa);
  EXPECT_EQ(r.errores, 1);
  EXPECT_EQ(r.metadatos_registros, 2);
  EXPECT_NE(r.mensaje.value_or("").find("1 textos con error"), std::string::npos) << *r.mensaje;
  const bool nombrado = std::any_of(r.avisos.begin(), r.avisos.end(),
                                    [](const std::string& a) { return a.starts_with("Paquete M_01: "); });
  EXPECT_TRUE(nombrado) << json::dump(json::Json(r.avisos));
  EXPECT_EQ(filas_metadatos(), 2);
}

// Stopped after the first package: the resume fetches only the one left, and the request's records
// add up across the two runs.
TEST_F(MetadataRun, AResumeFetchesOnlyThePackagesLeft) {
  if (!lector_listo(dir.path())) GTEST_SKIP() << "el lector de metadatos aún no está";
  fake.set_paquete_metadatos("M_01", {test::documento_sat(1, RFC, OTRO)});
  fake.set_paquete_metadatos("M_02", {test::documento_sat(2, RFC, OTRO)});
  fake.script_verificaciones_metadatos({terminada({"M_01", "M_02"}, "2")});
  cancel::Token stop;
  Conexion c = conexion();
  c.cancelar = stop;
  c.progreso = [stop](std::string_view line) {
    if (line.find("Paquete M_01: ") == 0) stop.pedir();
  };
  const auto r = metadatos("emitidos", &c);
  EXPECT_TRUE(r.cancelada);
  EXPECT_EQ(guardada(ID_META)->descargados(), std::vector<std::string>{"M_01"});

  const auto resultados = reanudar_solicitudes(conexion());
  ASSERT_EQ(resultados.size(), 1u);
  EXPECT_TRUE(resultados[0].completa) << resultados[0].mensaje.value_or("");
  EXPECT_EQ(resultados[0].paquetes_descargados, 1);
  EXPECT_EQ(filas_metadatos(), 2);
}

// --- The command line ---

struct CliMetadata : MetadataRun {
  test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANTA_CLI);
    return test::run_process(args,
                             {{"DB_PATH", tdb.file().string()},
                              {"HOME", tdb.dir().string()},
                              {"FIEL_MASTER_PASSWORD", std::getenv("FIEL_MASTER_PASSWORD")}},
                             tdb.dir());
  }
  std::vector<std::string> descarga(const std::string& tipo) {
    return {"download",       "--metadata",
            "--rfc-id",       rfc_id,
            "--tipo",         tipo,
            "--desde",        "2024-03-01",
            "--hasta",        "2024-03-31",
            "--poll-seconds", "0",
            "--sat-base",     fake.base_url(),
            "--ca-file",      ca.ca_cert.string()};
  }
};

std::string ultima_linea(const std::string& out) {
  const auto fin = out.find_last_not_of('\n');
  const auto inicio = out.rfind('\n', fin);
  return out.substr(inicio == std::string::npos ? 0 : inicio + 1);
}

// The run's result on the last line; exit 1, with the reason on standard error, when it did not bring
// in everything.
TEST_F(CliMetadata, DownloadMetadataPrintsTheRunsResult) {
  struct Case {
    const char* nombre;
    test::Rarezas rarezas;
    std::vector<std::string> paquetes;
    int salida;
  };
  test::Rarezas cortado;
  cortado.truncar = 60;
  const std::vector<Case> cases = {{"sin información", {}, {}, 0}, {"paquete dañado", cortado, {"M_01"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nombre);
    fake.set_paquete_metadatos("M_01", {test::documento_sat(1, RFC, OTRO)}, c.rarezas);
    fake.script_verificaciones_metadatos({terminada(c.paquetes, "1")});
    {
      auto s = db::get_session(db::Intent::Write);
      s.db().exec("DELETE FROM sat_solicitudes");
      s.commit();
    }
    const auto r = cli(descarga("recibidos"));
    ASSERT_EQ(r.exit_code, c.salida) << r.err;
    const auto j = json::parse(ultima_linea(r.out));
    EXPECT_EQ(j["contenido"], "Metadata");
    EXPECT_EQ(j["tipo"], "recibidos");
    EXPECT_EQ(j["id_solicitud"], ID_META);
    EXPECT_EQ(j["completa"], c.salida == 0);
    EXPECT_TRUE(j.contains("metadatos_registros"));
    EXPECT_TRUE(j["avisos"].is_array());
    if (c.salida != 0) {
      EXPECT_NE(r.err.find(j["mensaje"].get<std::string>()), std::string::npos) << r.err;
    }
    EXPECT_EQ(solicitudes().back().atributos.at("TipoSolicitud"), "Metadata");
    EXPECT_EQ(solicitudes().back().atributos.at("EstadoComprobante"), "Todos");
  }
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

TEST_F(CliMetadata, BadOptionsAreRefusedBeforeAskingSat) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  auto con = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = descarga("emitidos");
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  auto tipo_malo = descarga("ambos");
  const std::vector<Case> cases = {
      {tipo_malo, "--tipo debe ser emitidos o recibidos."},
      {con({"si"}), "Argumento inesperado: si"},
      {con({"--metadatos"}), "Opción desconocida: --metadatos"},
  };
  for (const auto& c : cases) {
    const auto r = cli(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_EQ(fake.count(Operacion::autentica), 0);
  const auto ayuda = cli({"download", "--help"});
  EXPECT_NE((ayuda.out + ayuda.err).find("[--metadata]"), std::string::npos) << ayuda.out << ayuda.err;
}

TEST_F(CliMetadata, ScheduledConfigurationsTakeTheMetadataSetting) {
  const auto add = test::json_of_success(cli({"schedule", "add", "--rfc-id", rfc_id, "--tipo", "recibidos",
                                              "--frecuencia", "semanal", "--metadatos"}));
  EXPECT_EQ(add["metadatos"], true);
  const std::string id = add["id"];
  EXPECT_EQ(test::json_of_success(cli({"schedule", "toggle", id, "on", "--sin-metadatos"}))["metadatos"],
            false);
  EXPECT_EQ(test::json_of_success(cli({"schedule", "toggle", id, "off", "--metadatos"}))["metadatos"], true);
  const auto ambos = cli({"schedule", "toggle", id, "on", "--metadatos", "--sin-metadatos"});
  EXPECT_EQ(ambos.exit_code, 2);
  EXPECT_NE(ambos.err.find("--metadatos y --sin-metadatos no pueden ir juntos."), std::string::npos)
      << ambos.err;
  const auto lista = test::json_of_success(cli({"schedule", "list"}));
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["metadatos"], true);
  EXPECT_EQ(lista[0]["activo"], false);
}

// The command line's cycle runs the real metadata run after the XML one, against the trial host.
TEST_F(CliMetadata, AScheduledRunAsksSatForBothKinds) {
  test::json_of_success(cli({"schedule", "add", "--rfc-id", rfc_id, "--tipo", "recibidos", "--frecuencia",
                             "diaria", "--metadatos"}));
  fake.script_verificaciones({terminada({}, "0")});
  fake.script_verificaciones_metadatos({terminada({}, "0")});
  const auto j = test::json_of_success(cli({"schedule", "run-once", "--poll-seconds", "0", "--sat-base",
                                            fake.base_url(), "--ca-file", ca.ca_cert.string()}));
  ASSERT_EQ(j["configs"].size(), 1u);
  EXPECT_EQ(j["configs"][0]["ultimo_resultado"],
            "0 XML importados, 0 duplicados · Metadatos: 0 registros de metadatos, 0 cancelaciones");
  const auto pedidas = solicitudes();
  ASSERT_EQ(pedidas.size(), 2u);
  EXPECT_EQ(pedidas[0].atributos.at("TipoSolicitud"), "CFDI");
  EXPECT_EQ(pedidas[1].atributos.at("TipoSolicitud"), "Metadata");
  EXPECT_EQ(pedidas[1].atributos.at("FechaInicial"), pedidas[0].atributos.at("FechaInicial"));
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
  EXPECT_EQ(guardada(ID_META)->tipo_solicitud, "Metadata");
  EXPECT_EQ(guardada(ID_XML)->tipo_solicitud, "CFDI");
}

}  // namespace
}  // namespace orvanta::download_service
