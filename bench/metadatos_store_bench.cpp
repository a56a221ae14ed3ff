// What SAT knows at a firm's scale: a million metadata records stored, the completeness of a month of
// 50,000 SAT records against 50,000 held documents, the semáforo in bulk over 100,000 documents and a
// 12,000-row 69-B list, each timed on its own (records and list built in memory, not read from files).
//
//   metadatos_store_bench WORK_DIR [--registros N]
//
// WORK_DIR gets a fresh database. Prints one line per step and the process's peak memory.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/data/db.h"
#include "app/core/metadatos/lista_69b.h"
#include "app/core/metadatos/metadatos_service.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using Reloj = std::chrono::steady_clock;

// The client's RFC. The rfcs row that main inserts with id 'cli' and the solicitud both carry it,
// and every record numbered below SAT_DEL_MES uses it as emitter.
constexpr const char* CLIENTE = "CLI010101AA1";
// Records 0 to 49,999 are all dated 2024-03-15. Every later record belongs to one of 20,000 other
// emitters and falls in January to September of 2024.
constexpr long SAT_DEL_MES = 50'000;      // the client's March records, the first ones generated
constexpr long TENIDOS_DEL_MES = 50'000;  // 45,000 of them SAT lists, 5,000 it does not
constexpr long OTROS_TENIDOS = 50'000;    // other RFCs' documents that stored records cover

// The last group is n itself in twelve hex digits, so distinct n give distinct strings (n=1 ends
// in 000000000001), while the first group scatters the values. The same n here and in
// insertar_documentos gives the same UUID, and that is how a held document meets its record.
std::string uuid(long n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08lX-0000-4000-8000-%012lX",
                static_cast<unsigned long>(n) * 2654435761UL % 0xFFFFFFFFUL, static_cast<unsigned long>(n));
  return buf;
}

// Records from SAT_DEL_MES on cycle through 20,000 emitters: n=70,123 gives 70,123 % 20,000 =
// 10,123, so E101230101AA1.
std::string rfc_emisor(long n) {
  if (n < SAT_DEL_MES) return CLIENTE;
  char buf[32];
  std::snprintf(buf, sizeof buf, "E%05ld0101AA1", n % 20'000);
  return buf;
}

double segundos(Reloj::time_point desde) {
  return std::chrono::duration<double>(Reloj::now() - desde).count();
}

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes. It is a peak for the
// whole process, so a later call never reports less than an earlier one.
long rss_pico_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Stores n records through one Guardado that carries the same "bench" id as the solicitud row main
// inserts. The time runs up to terminar, whose count of distinct records is printed.
void guardar_registros(long n) {
  const auto t = Reloj::now();
  metadatos::Guardado g("bench");
  // One Registro is reused. The receptor, PAC, effect and file fields set before the loop stay the
  // same in every record, and each iteration overwrites the rest.
  paquete_metadatos::Registro r;
  r.rfc_receptor = "REC010101AA1";
  r.nombre_receptor = "Receptor de prueba SA de CV";
  r.rfc_pac = "SAT970701NN3";
  r.efecto = "I";
  r.archivo = "bench.txt";
  for (long i = 0; i < n; ++i) {
    r.uuid = uuid(i);
    r.rfc_emisor = rfc_emisor(i);
    r.nombre_emisor = "Emisor " + r.rfc_emisor;
    r.fecha_emision =
        i < SAT_DEL_MES ? "2024-03-15 10:00:00" : "2024-0" + std::to_string(1 + i % 9) + "-10 10:00:00";
    r.fecha_certificacion = r.fecha_emision;
    r.monto = std::to_string(100 + i % 5000) + ".50";
    // One record in 50 is cancelled, with estatus "0" and a cancellation date. Among the client's
    // 50,000 March records that makes 1,000, for example i = 0, 50 and 100.
    r.estatus = i % 50 == 0 ? "0" : "1";
    r.fecha_cancelacion = i % 50 == 0 ? "2024-04-01 10:00:00" : "";
    r.linea = i + 2;
    g.agregar(r);
  }
  const auto res = g.terminar();
  std::printf("guardar %ld registros: %.2f s (%lld distintos), memoria pico %ld MB\n", n, segundos(t),
              static_cast<long long>(res.registros), rss_pico_mb());
}

// Inserts the 100,000 held documents in one write that with_write_retry repeats. All start as
// status 'pending' with semáforo 'pendiente', so the first aplicar_semaforo has every one of them
// to move.
void insertar_documentos() {
  db::with_write_retry([](db::Session& s) {
    // ?1 is bound once and fills both id and uuid_cfdi.
    SQLite::Statement st(
        s.db(),
        "INSERT INTO cfdi_documents (id, uuid_cfdi, rfc_emisor, rfc_receptor, total, fecha_emision, "
        "impuestos_json, status, semaforo, created_at, updated_at) VALUES (?1, ?1, ?2, "
        "'REC010101AA1', ?3, ?4, '{}', 'pending', 'pendiente', '2024-01-01', '2024-01-01')");
    auto uno = [&](const std::string& u, const std::string& emisor, const std::string& total,
                   const std::string& f) {
      // reset clears the previous execution so the same prepared statement can run again with new
      // bindings.
      st.reset();
      st.bind(1, u);
      st.bind(2, emisor);
      st.bind(3, total);
      st.bind(4, f);
      st.exec();
    };
    for (long i = 0; i < TENIDOS_DEL_MES; ++i) {
      const bool listado = i < 45'000;
      // The first 45,000 reuse record numbers 0 to 44,999. The other 5,000 take numbers from
      // 10,045,000 up, far above any record a default run stores.
      const long n = listado ? i : 10'000'000 + i;
      // One document in 100 ends in ".70" instead of ".5". Record 300 has monto "400.50" and
      // document i=300 gets "400.70", a gap of 0.20, while ".5" equals ".50" as a number.
      uno(uuid(n), CLIENTE, std::to_string(100 + n % 5000) + (i % 100 == 0 ? ".70" : ".5"),
          "2024-03-15T10:00:00");
    }
    for (long i = 0; i < OTROS_TENIDOS; ++i) {
      // n runs 50,000, 50,003, … 199,997: every third record number after the client's, all stored
      // by the default million. The date repeats that record's month, so n=50,003 gets 2024-09-10
      // in both.
      const long n = SAT_DEL_MES + i * 3;
      uno(uuid(n), rfc_emisor(n), "1.00", "2024-0" + std::to_string(1 + n % 9) + "-10T10:00:00");
    }
  });
}

// Row i gets RFC E(2i)0101AA1, so rows 0 to 9,999 hit the even-numbered emitters of the stored
// records and rows from E20000 up match none. The situation is Desvirtuado for i%4==0 (i=0, 4),
// else Definitivo for i%3==0 (i=3, 9), else Presunto (i=1, 2, 5).
void lista_69b_de(long n) {
  lista_69b_archivo::Lista l;
  l.actualizada_al = "Información actualizada al 15 de marzo de 2024";
  for (long i = 0; i < n; ++i) {
    char rfc[32];
    std::snprintf(rfc, sizeof rfc, "E%05ld0101AA1", i * 2);
    const char* situacion = i % 4 == 0 ? "Desvirtuado" : i % 3 == 0 ? "Definitivo" : "Presunto";
    l.contribuyentes.push_back(
        {rfc,
         "Contribuyente " + std::to_string(i),
         situacion,
         {{"No", std::to_string(i + 1)}, {"RFC", rfc}, {"Situación del contribuyente", situacion}}});
  }
  // The clock starts after the list is built, so only reemplazar is timed, together with the
  // semáforo changes it reports.
  auto t = Reloj::now();
  const auto r = lista_69b::reemplazar(l, "bench", "bench");
  std::printf(
      "lista 69-B de %ld contribuyentes (con el semáforo que mueve): %.3f s, %lld documentos cambiados\n", n,
      segundos(t), static_cast<long long>(r.documentos_cambiados));
  // The same list again moves no semáforo: what is left is storing it and one pass that changes nothing.
  t = Reloj::now();
  const auto otra = lista_69b::reemplazar(l, "bench", "bench");
  std::printf("la misma lista otra vez: %.3f s, %lld documentos cambiados\n", segundos(t),
              static_cast<long long>(otra.documentos_cambiados));
}

}  // namespace

// Records come before documents and the semáforo runs twice, then completeness is measured, and
// the 69-B list goes last, after the semáforo has already been applied.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Uso: metadatos_store_bench WORK_DIR [--registros N]\n");
    return 2;
  }
  long registros = 1'000'000;
  // Only the exact form WORK_DIR --registros N is read; any other argument list keeps the million.
  // atol gives 0 for text that is not a number.
  if (argc == 4 && std::string(argv[2]) == "--registros") registros = std::atol(argv[3]);
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  // Removing the old file before configure and init_db gives every run an empty database.
  fs::remove(dir / "metadatos_bench.db");
  db::configure((dir / "metadatos_bench.db").string());
  db::init_db();
  // The client gets one rfcs row and one 'descargada' Metadata solicitud for emitidos from
  // 2024-03-01 to 2024-03-31, the same period completitud asks about below.
  db::with_write_retry([](db::Session& s) {
    s.db().exec("INSERT INTO rfcs (id, rfc, tipo, regimenes_json, is_active, created_at) VALUES ('cli', '" +
                std::string(CLIENTE) + "', 'ambos', '[]', 1, '2024-01-01')");
    s.db().exec(
        "INSERT INTO sat_solicitudes (id_solicitud, rfc_id, rfc, tipo, fecha_inicial, fecha_final, estado, "
        "numero_cfdis, paquetes_json, descargados_json, created_at, updated_at, intentos, tipo_solicitud) "
        "VALUES ('bench', 'cli', '" +
        std::string(CLIENTE) +
        "', 'emitidos', '2024-03-01T00:00:00', '2024-03-31T23:59:59', 'descargada', 0, '[]', '[]', "
        "'2024-01-01', '2024-01-01', 0, 'Metadata')");
  });

  guardar_registros(registros);
  insertar_documentos();

  auto t = Reloj::now();
  const auto cambiados = metadatos::aplicar_semaforo();
  std::printf("semáforo en bloque sobre %ld documentos: %.3f s, %lld cambiados\n",
              TENIDOS_DEL_MES + OTROS_TENIDOS, segundos(t), static_cast<long long>(cambiados));
  t = Reloj::now();
  // The second pass finds every document already moved, so it times a pass that has nothing to
  // change.
  const auto otra_vez = metadatos::aplicar_semaforo();
  std::printf("semáforo en bloque otra vez: %.3f s, %lld cambiados\n", segundos(t),
              static_cast<long long>(otra_vez));

  t = Reloj::now();
  const auto c = metadatos::completitud("cli", "emitidos", 2024, 3);
  std::printf(
      "completitud de marzo (%lld del SAT, %lld tenidos): %.3f s — %zu faltantes, %zu cancelados, %zu no "
      "listados, %zu diferencias\n",
      static_cast<long long>(c.sat), static_cast<long long>(c.tenidos), segundos(t), c.faltantes.size(),
      c.cancelados.size(), c.no_listados.size(), c.diferencias.size());

  lista_69b_de(12'000);
  std::printf("memoria pico del proceso: %ld MB\n", rss_pico_mb());
  return 0;
}
