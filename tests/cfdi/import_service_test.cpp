/*
 * Runs importar_xml against a temporary database and compares each ImportResult with what was
 * stored. Each test writes CFDI files under the fixture's folder (or passes XmlBytes), calls
 * importar_xml with ImportOptions, and then reads cfdi_documents, pagos_relaciones and
 * validation_batches through new sessions. The counters insertados, duplicados and errores, the
 * entries in errores_detalle, the batch's counters and its status must agree with those rows. Some
 * tests create SQL triggers through exec so that the database refuses chosen inserts, which
 * reaches the per-file transaction and rollback paths. Others change files, folders or the working
 * directory while the import runs, or run two imports at once.
 */
#include "app/core/cfdi/import_service.h"

#include <SQLiteCpp/Database.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/core/base/log.h"
#include "app/core/base/utf8.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/local_server.h"
#include "tests/support/test_support.h"

namespace orvanta::import_service {
namespace {

using models::CfdiDocument;
using models::PagoRelacion;
using models::ValidationBatch;
using test::cfdi_xml;
using test::CfdiDocto;
using test::CfdiFields;
using test::CfdiPago;
using test::numbered_uuid;

// Fixture shared by every test below: each test gets its own test::TempDatabase, and the helpers
// open a short-lived session per call so they read only what the import has committed.
class Import : public ::testing::Test {
 protected:
  test::TempDatabase tdb_;

  // Writes a CFDI file into the test folder and returns its path as text.
  std::string file(const std::string& name, const std::string& xml) {
    auto path = tdb_.dir() / "xml" / name;
    test::write_file(path, xml);
    return path.string();
  }
  // Only the UUID differs from the builder's defaults, so two calls with the same n produce the
  // same document and the second one meets the duplicate rule.
  std::string invoice(const std::string& name, int n) {
    CfdiFields s;
    s.uuid = numbered_uuid(n);
    return file(name, cfdi_xml(s));
  }

  // The clause is appended to the select and args are bound in order, so rows<CfdiDocument>("WHERE
  // uuid_cfdi = ?", u) reads one document by UUID; an empty clause reads the whole table.
  template <class T, class... Args>
  static std::vector<T> rows(std::string_view clause = "", const Args&... args) {
    db::Session s = db::get_session();
    return store::select<T>(s.db(), clause, args...);
  }
  // Reads one batch by id and expects it to exist; tests call it only with ids taken from an
  // ImportResult.
  static ValidationBatch batch(const std::string& id) {
    db::Session s = db::get_session();
    return store::get<ValidationBatch>(s.db(), id).value();
  }
  // Runs raw SQL and commits it, so seeded rows and triggers are in place before the next import
  // opens its own session.
  static void exec(const std::string& sql) {
    db::Session s = db::get_session();
    s.db().exec(sql);
    s.commit();
  }
};

// Builds one related document of a payment complement; tests vary the invoice id and instalment,
// and imp_pagado defaults to "100.00" when the amount does not matter.
CfdiDocto docto(const std::string& id, const std::string& parcialidad, const std::string& pagado = "100.00") {
  CfdiDocto d;
  d.id_documento = id;
  d.num_parcialidad = parcialidad;
  d.imp_pagado = pagado;
  return d;
}

// With no input no batch row is created at all, so batch_id stays empty and the batches table
// stays empty.
TEST_F(Import, EmptyListWritesNothing) {
  ImportResult r = importar_xml({});
  EXPECT_FALSE(r.batch_id.has_value());
  EXPECT_EQ(r.total_archivos, 0);
  EXPECT_EQ(r.procesados(), 0);
  EXPECT_TRUE(r.errores_detalle.empty());
  EXPECT_TRUE(rows<ValidationBatch>().empty());
}

TEST_F(Import, StoresAnInvoiceWithEveryColumn) {
  // Seeds an RFC row so that rfc_owner_id "rfc-1" refers to an RFC that exists when the document
  // is stored with it.
  exec(
      "INSERT INTO rfcs (id, rfc, tipo, regimenes_json, is_active, created_at) "
      "VALUES ('rfc-1', 'EKU9003173C9', 'ambos', '[]', 1, '2024-01-01T00:00:00+00:00')");
  const std::string path = invoice("factura.xml", 1);
  ImportOptions o;
  o.rfc_owner_id = "rfc-1";
  o.created_by = "user-1";
  ImportResult r = importar_xml({path}, o);

  ASSERT_TRUE(r.batch_id);
  EXPECT_EQ(r.total_archivos, 1);
  EXPECT_EQ(r.insertados, 1);
  EXPECT_EQ(r.duplicados, 0);
  EXPECT_EQ(r.errores, 0);

  auto docs = rows<CfdiDocument>();
  ASSERT_EQ(docs.size(), 1u);
  const CfdiDocument& d = docs[0];
  // 36 characters is the textual form of a UUID with its four hyphens, so the row id is a
  // generated UUID and not the CFDI's own uuid.
  EXPECT_EQ(d.id.size(), 36u);
  EXPECT_EQ(d.rfc_owner_id, "rfc-1");
  EXPECT_EQ(d.batch_id, *r.batch_id);
  EXPECT_EQ(d.uuid_cfdi, numbered_uuid(1));
  EXPECT_EQ(d.rfc_emisor, "EKU9003173C9");
  EXPECT_EQ(d.rfc_receptor, "URE180429TM6");
  EXPECT_EQ(d.nombre_emisor, "ESCUELA KEMPER URGATE");
  EXPECT_EQ(d.nombre_receptor, "UNIVERSIDAD ROBOTICA ESPAÑOLA");
  EXPECT_EQ(d.total, "1160.00");
  EXPECT_EQ(d.sello_digital, CfdiFields{}.sello);
  // The verification URL is compared whole: it carries the document's UUID, both RFCs and the
  // total as stored.
  EXPECT_EQ(d.expresion_impresa,
            "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?id=" + numbered_uuid(1) +
                "&re=EKU9003173C9&rr=URE180429TM6&tt=1160.00&fe=XyZ12345");
  EXPECT_EQ(d.fecha_emision, "2024-03-15");
  EXPECT_EQ(d.tipo_comprobante, "I");
  EXPECT_EQ(d.serie, "A");
  EXPECT_EQ(d.folio, "100");
  EXPECT_EQ(d.forma_pago, "03");
  EXPECT_EQ(d.metodo_pago, "PUE");
  EXPECT_EQ(d.moneda, "MXN");
  EXPECT_EQ(d.tipo_cambio, std::nullopt);
  // The builder's invoice has a base of 1000 and 160 of IVA, so base_gravable 1000.0 plus
  // impuesto_trasladado 160.0 gives the Total of 1160.00; the payment total is 0.0 because this is
  // type I.
  EXPECT_EQ(d.impuestos_json,
            "{\"base_gravable\": 1000.0, \"impuesto_trasladado\": 160.0, \"iva_trasladado\": 160.0, "
            "\"impuesto_retenido\": 0.0, \"isr_retenido\": 0.0, \"total_impuestos\": 160.0, "
            "\"monto_total_pagos\": 0.0}");
  EXPECT_EQ(d.file_name, "factura.xml");
  EXPECT_EQ(d.file_path, path);
  // Read from a path, the file size is still left null.
  EXPECT_EQ(d.file_size_bytes, std::nullopt);
  // A freshly imported document has not been validated yet: status "pending", semaforo
  // "pendiente", and every validation field null.
  EXPECT_EQ(d.status, "pending");
  EXPECT_EQ(d.semaforo, "pendiente");
  EXPECT_EQ(d.validacion_codigo, std::nullopt);
  EXPECT_EQ(d.validated_at, std::nullopt);
  EXPECT_EQ(d.error_message, std::nullopt);
  EXPECT_FALSE(d.created_at.empty());

  ValidationBatch b = batch(*r.batch_id);
  // With no batch_name given, the name counts the files taken, here one.
  EXPECT_EQ(b.name, "Importación de 1 XML");
  EXPECT_EQ(b.total_documents, 1);
  EXPECT_EQ(b.processed_documents, 1);
  EXPECT_EQ(b.success_count, 1);
  EXPECT_EQ(b.error_count, 0);
  EXPECT_EQ(b.status, "completed");
  EXPECT_EQ(b.created_by, "user-1");
  ASSERT_TRUE(b.completed_at);
  // completed_at and created_at are compared as text, which orders correctly while both use the
  // same timestamp format.
  EXPECT_GE(*b.completed_at, b.created_at);
}

// Attributes written empty stay "" in the row and are not turned into null.
TEST_F(Import, EmptyTextsAreStoredAsEmptyNotNull) {
  CfdiFields s;
  s.serie = "";
  s.folio = "";
  s.forma_pago = "";
  s.metodo_pago = "";
  importar_xml({file("a.xml", cfdi_xml(s))});
  auto d = rows<CfdiDocument>().at(0);
  EXPECT_EQ(d.serie, "");
  EXPECT_EQ(d.folio, "");
  EXPECT_EQ(d.forma_pago, "");
  EXPECT_EQ(d.metodo_pago, "");
}

// Stored as written so that foreign-currency invoices can be converted to pesos; null only when the
// attribute is absent.
TEST_F(Import, MonedaAndTipoCambioAreStoredAsWritten) {
  // A nullopt field means the builder leaves that attribute out of the XML.
  struct Case {
    std::optional<std::string> moneda;
    std::optional<std::string> tipo_cambio;
  };
  const std::vector<Case> cases = {
      {"USD", "17.2500"}, {"MXN", "1"}, {"MXN", std::nullopt}, {std::nullopt, std::nullopt}, {"", ""}};
  std::vector<Archivo> items;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CfdiFields s;
    s.uuid = numbered_uuid(static_cast<int>(i));
    s.moneda = cases[i].moneda;
    s.tipo_cambio = cases[i].tipo_cambio;
    items.push_back(file("f" + std::to_string(i) + ".xml", cfdi_xml(s)));
  }
  ASSERT_EQ(importar_xml(items).insertados, static_cast<std::int64_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case has its own UUID, so it is looked up by that UUID and not by its position among
    // the rows.
    auto d = rows<CfdiDocument>("WHERE uuid_cfdi = ?", numbered_uuid(static_cast<int>(i))).at(0);
    EXPECT_EQ(d.moneda, cases[i].moneda) << i;
    EXPECT_EQ(d.tipo_cambio, cases[i].tipo_cambio) << i;
  }
}

// Documents that no SAT stamp allows, and that would fall in no month or break every report of theirs,
// are refused with the reason; the sound shapes around each edge import.
TEST_F(Import, AmountsThatAreNoDecimalNumberAndDatesThatDoNotExistAreRefused) {
  struct Case {
    std::string nombre;
    std::function<void(CfdiFields&)> cambio;
    std::string error;  // empty: imports
  };
  // Replaces the concept list with one concept that carries the given amount; the expected errors
  // name Concepto/@ValorUnitario, so that is where the amount lands.
  const auto conceptos = [](CfdiFields& f, const std::string& importe) {
    f.conceptos = {test::CfdiConcepto{"Servicio", importe, {test::CfdiTax{}}, {}}};
  };
  // Each case changes one field of an otherwise sound invoice. An empty error means the file must
  // import, and an expected text ending in "…" is matched only as a prefix of the entry.
  const std::vector<Case> cases = {
      {"total abc", [](CfdiFields& f) { f.total = "abc"; },
       "ValueError: Monto inválido en Comprobante/@Total: \"abc\" no es un número decimal de hasta 18 "
       "dígitos "
       "enteros"},
      {"tipo de cambio 1e308", [](CfdiFields& f) { f.tipo_cambio = "1e308"; },
       "ValueError: Monto inválido en Comprobante/@TipoCambio: \"1e308\" no es un número decimal de hasta 18 "
       "dígitos enteros"},
      {"total infinito", [](CfdiFields& f) { f.total = "Infinity"; },
       "ValueError: Monto inválido en Comprobante/@Total: …"},
      {"19 dígitos enteros", [](CfdiFields& f) { f.total = "1234567890123456789.00"; },
       "ValueError: Monto inválido en Comprobante/@Total: …"},
      {"importe de concepto con exponente", [&](CfdiFields& f) { conceptos(f, "1E3"); },
       "ValueError: Monto inválido en Concepto/@ValorUnitario: \"1E3\" …"},
      {"30 de febrero", [](CfdiFields& f) { f.fecha = "2024-02-30T10:00:00"; },
       "ValueError: Fecha inválida del CFDI: \"2024-02-30T10:00:00\" no es una fecha y hora real"},
      {"mes 13", [](CfdiFields& f) { f.fecha = "2024-13-45T10:00:00"; },
       "ValueError: Fecha inválida del CFDI: …"},
      {"29 de febrero de 2023", [](CfdiFields& f) { f.fecha = "2023-02-29T10:00:00"; },
       "ValueError: Fecha inválida del CFDI: …"},
      {"ayer", [](CfdiFields& f) { f.fecha = "ayer"; }, "ValueError: Fecha inválida del CFDI: \"ayer\" …"},
      {"sin fecha", [](CfdiFields& f) { f.fecha = ""; }, "ValueError: Fecha inválida del CFDI: \"\" …"},
      {"hora 24", [](CfdiFields& f) { f.fecha = "2024-03-01T24:00:00"; },
       "ValueError: Fecha inválida del CFDI: …"},
      {"29 de febrero de 2024", [](CfdiFields& f) { f.fecha = "2024-02-29T23:59:59"; }, ""},
      {"fracción y zona", [](CfdiFields& f) { f.fecha = "2024-03-01T10:00:00.123-06:00"; }, ""},
      {"18 dígitos enteros", [](CfdiFields& f) { f.total = "123456789012345678.123456"; }, ""},
      {"tipo de cambio decimal", [](CfdiFields& f) { f.tipo_cambio = "17.1234"; }, ""},
      {"concepto con importe decimal", [&](CfdiFields& f) { conceptos(f, "1000.50"); }, ""},
  };
  // UUIDs start at 1 so that each case is stored as its own document and never counts as a
  // duplicate of an earlier case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CfdiFields f;
    f.uuid = numbered_uuid(static_cast<int>(i) + 1);
    cases[i].cambio(f);
    const ImportResult r = importar_xml({file("caso" + std::to_string(i) + ".xml", cfdi_xml(f))});
    const auto stored = rows<CfdiDocument>("WHERE uuid_cfdi = ?", f.uuid);
    if (cases[i].error.empty()) {
      EXPECT_EQ(r.insertados, 1) << cases[i].nombre << ": " << testing::PrintToString(r.errores_detalle);
      EXPECT_EQ(stored.size(), 1u) << cases[i].nombre;
      continue;
    }
    EXPECT_EQ(r.errores, 1) << cases[i].nombre;
    EXPECT_TRUE(stored.empty()) << cases[i].nombre;
    ASSERT_EQ(r.errores_detalle.size(), 1u) << cases[i].nombre;
    const std::string want = "caso" + std::to_string(i) + ".xml: " + cases[i].error;
    const std::string ellipsis = "…";
    if (want.ends_with(ellipsis))
      EXPECT_TRUE(r.errores_detalle[0].starts_with(want.substr(0, want.size() - ellipsis.size())))
          << cases[i].nombre << ": " << r.errores_detalle[0];
    else
      EXPECT_EQ(r.errores_detalle[0], want) << cases[i].nombre;
  }
}

// The caller's name is used as given, while a call without one gets the default name built from
// its file count (here 2).
TEST_F(Import, BatchNameGivenByTheCaller) {
  ImportOptions o;
  o.batch_name = "Descarga SAT";
  ImportResult r = importar_xml({invoice("a.xml", 1), invoice("b.xml", 2)}, o);
  EXPECT_EQ(batch(*r.batch_id).name, "Descarga SAT");
  EXPECT_EQ(batch(importar_xml({invoice("c.xml", 3), invoice("d.xml", 4)}).batch_id.value()).name,
            "Importación de 2 XML");
}

// Bytes have no path, so the stored name is "<bytes>", file_path is null, and the broken item's
// entry starts with "<bytes>" too.
TEST_F(Import, ContentGivenAsBytes) {
  CfdiFields s;
  ImportResult r = importar_xml({XmlBytes{cfdi_xml(s)}, XmlBytes{"<roto"}});
  EXPECT_EQ(r.insertados, 1);
  ASSERT_EQ(r.errores_detalle.size(), 1u);
  // rfind with position 0 returns 0 only when the entry starts with the text, so this is a
  // starts-with check.
  EXPECT_EQ(r.errores_detalle[0].rfind("<bytes>: XmlSyntaxError: ", 0), 0u) << r.errores_detalle[0];
  auto d = rows<CfdiDocument>().at(0);
  EXPECT_EQ(d.file_name, "<bytes>");
  EXPECT_EQ(d.file_path, std::nullopt);
}

// A path is stored absolute, so that a report run from another folder finds the file; "." steps go,
// ".." steps stay (through a link they need not lead where the text says).
TEST_F(Import, PathIsStoredAbsoluteWhateverFolderTheImportRanIn) {
  invoice("a.xml", 1);
  invoice("b.xml", 2);
  invoice("c.xml", 3);
  const auto xml = std::filesystem::weakly_canonical(tdb_.dir() / "xml");
  const auto before = std::filesystem::current_path();
  // Switches the process's working directory so that the three relative paths resolve under the
  // temporary folder; it is switched back before any assertion.
  std::filesystem::current_path(tdb_.dir());
  importar_xml({std::string("xml/a.xml"), std::string("./xml/./b.xml"), std::string("xml/../xml/c.xml")});
  std::filesystem::current_path(before);
  const auto path_of = [&](int n) {
    return rows<CfdiDocument>("WHERE uuid_cfdi = ?", numbered_uuid(n)).at(0);
  };
  // Both sides go through weakly_canonical because tdb_.dir() itself need not be a canonical path.
  EXPECT_EQ(std::filesystem::weakly_canonical(*path_of(1).file_path), xml / "a.xml");
  EXPECT_TRUE(std::filesystem::path(*path_of(1).file_path).is_absolute());
  // "./xml/./b.xml" loses its "." steps, so the stored text is exactly
  // absolute(tdb_.dir())/xml/b.xml.
  EXPECT_EQ(*path_of(2).file_path, (std::filesystem::absolute(tdb_.dir()) / "xml" / "b.xml").string());
  // The ".." step in "xml/../xml/c.xml" is kept word for word after the absolute prefix.
  EXPECT_EQ(*path_of(3).file_path,
            (std::filesystem::absolute(tdb_.dir()) / "xml" / ".." / "xml" / "c.xml").string());
  EXPECT_EQ(path_of(1).file_name, "a.xml");
  // Read from elsewhere, the file is still there.
  EXPECT_TRUE(std::filesystem::exists(*path_of(3).file_path));
}

// A name in another encoding is stored with its odd bytes written out, and the path keeps the real
// bytes, so the file can be read again.
TEST_F(Import, AFileNameThatIsNotUtf8IsShownWithItsBytesEscaped) {
  CfdiFields f;
  // The single byte 0xE9 on its own is not valid UTF-8, so the name needs escaping.
  const std::string name = std::string("factura_") + static_cast<char>(0xE9) + "_marzo.xml";
  const std::string path = file(name, cfdi_xml(f));
  const std::string broken = file(std::string("roto_") + static_cast<char>(0xF1) + ".xml", "<roto");
  const ImportResult r = importar_xml({path, broken});
  const auto d = rows<CfdiDocument>().at(0);
  // The invalid byte is written as the four characters \xE9 in the display name, while file_path
  // keeps the raw byte so the file can still be opened.
  EXPECT_EQ(d.file_name, "factura_\\xE9_marzo.xml");
  EXPECT_EQ(d.file_path, path);
  ASSERT_EQ(r.errores_detalle.size(), 1u);
  // Failure entries use the escaped name too.
  EXPECT_TRUE(r.errores_detalle[0].starts_with("roto_\\xF1.xml: XmlSyntaxError")) << r.errores_detalle[0];
  // Valid UTF-8 of any length passes as it is.
  EXPECT_EQ(utf8::escape_invalid("Facturación 🧾.xml"), "Facturación 🧾.xml");
}

// A file saved in place while the import reads it is stored as one of its versions, never as a mix
// of the two (the Total of one with the UUID of the other), or fails as a file that kept changing.
TEST_F(Import, AFileSavedWhileItIsReadIsStoredAsOneOfItsVersions) {
  CfdiFields a, b;
  a.uuid = numbered_uuid(1);
  a.total = "1111.00";
  b.uuid = numbered_uuid(2);
  b.total = "2222.00";
  // Long enough that the Total at the start and the UUID at the end are written apart.
  a.nombre_receptor = b.nombre_receptor = std::string(12000, 'R');
  const std::string va = cfdi_xml(a), vb = cfdi_xml(b);
  // The two versions are the same size, so overwriting in place never leaves a tail of the longer
  // one behind.
  ASSERT_EQ(va.size(), vb.size());
  const std::string path = file("vivo.xml", va);
  std::atomic<bool> stop{false};
  // The writer alternates between vb and va with two pwrite calls 1 ms apart, and after every
  // eighth save it pauses 60 ms so some reads find a settled file.
  std::thread writer([&] {
    // Saved in place in two pieces with a moment between them, as a slow program saves; now and then
    // left alone long enough to settle.
    for (int k = 0; !stop; ++k) {
      const std::string& v = k % 2 ? va : vb;
      const int fd = ::open(path.c_str(), O_WRONLY);
      // A failed open is simply tried again on the next turn of the loop.
      if (fd < 0) continue;
      constexpr std::size_t MITAD = 6000;
      if (::pwrite(fd, v.data(), MITAD, 0) < 0) ADD_FAILURE() << "write";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (::pwrite(fd, v.data() + MITAD, v.size() - MITAD, MITAD) < 0) ADD_FAILURE() << "write";
      ::close(fd);
      if (k % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  int guardados = 0;
  // Sixty imports with replace, each replacing the one stored document. Every failure must carry
  // the changed-while-read message, and after every run each stored row must pair the UUID and
  // Total of a single version.
  for (int run = 0; run < 60; ++run) {
    ImportOptions o;
    o.replace = true;
    const ImportResult r = importar_xml({path}, o);
    guardados += static_cast<int>(r.insertados);
    for (const auto& e : r.errores_detalle)
      EXPECT_NE(e.find("el archivo cambió mientras se leía"), std::string::npos) << e;
    for (const auto& d : rows<CfdiDocument>()) {
      const bool first = d.uuid_cfdi == a.uuid && d.total == a.total;
      const bool second = d.uuid_cfdi == b.uuid && d.total == b.total;
      EXPECT_TRUE(first || second) << "run " << run << ": " << d.uuid_cfdi << " " << d.total.value_or("");
    }
  }
  stop = true;
  writer.join();
  // The number stored depends on timing, so it is only printed and not asserted.
  std::cout << guardados << " of 60 imports stored a version\n";
}

// 501 files are passed, but only the first 500 are taken; the 501st shows up in no counter and no
// row.
TEST_F(Import, OnlyTheFirst500FilesAreTaken) {
  std::vector<Archivo> items;
  for (int i = 1; i <= 501; ++i) items.push_back(invoice("f" + std::to_string(i) + ".xml", i));
  ImportResult r = importar_xml(items);
  EXPECT_EQ(r.total_archivos, 500);
  EXPECT_EQ(r.insertados, 500);
  EXPECT_EQ(r.procesados(), 500);
  // The 501st is ignored and counted nowhere.
  EXPECT_EQ(rows<CfdiDocument>().size(), 500u);
  EXPECT_TRUE(rows<CfdiDocument>("WHERE uuid_cfdi = ?", numbered_uuid(501)).empty());
  EXPECT_EQ(rows<CfdiDocument>("WHERE uuid_cfdi = ?", numbered_uuid(500)).size(), 1u);
  ValidationBatch b = batch(*r.batch_id);
  EXPECT_EQ(b.total_documents, 500);
  EXPECT_EQ(b.processed_documents, 500);
  EXPECT_EQ(b.name, "Importación de 500 XML");
}

// The second file with UUID 1 is a duplicate: the first file's row stays (a.xml),
// processed_documents counts both, and the batch is still "completed" because a duplicate is not a
// failure.
TEST_F(Import, SameUuidTwiceWithoutReplaceIsADuplicate) {
  ImportResult r = importar_xml({invoice("a.xml", 1), invoice("b.xml", 1)});
  EXPECT_EQ(r.insertados, 1);
  EXPECT_EQ(r.duplicados, 1);
  EXPECT_EQ(r.errores, 0);
  auto docs = rows<CfdiDocument>();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].file_name, "a.xml");
  ValidationBatch b = batch(*r.batch_id);
  EXPECT_EQ(b.processed_documents, 2);
  EXPECT_EQ(b.success_count, 1);
  EXPECT_EQ(b.status, "completed");
}

// With replace, both files count as inserted and the later one (b.xml) is the row that remains.
TEST_F(Import, SameUuidTwiceWithReplaceKeepsTheLastOne) {
  ImportOptions o;
  o.replace = true;
  ImportResult r = importar_xml({invoice("a.xml", 1), invoice("b.xml", 1)}, o);
  EXPECT_EQ(r.insertados, 2);
  EXPECT_EQ(r.duplicados, 0);
  auto docs = rows<CfdiDocument>();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].file_name, "b.xml");
}

// Replacing deletes the old row along with the petty_cash_assignments row pointing at it, and the
// new row gets a new id.
TEST_F(Import, ReplaceTakesTheOldDocumentsPettyCashAlong) {
  importar_xml({invoice("a.xml", 1)});
  const std::string old_id = rows<CfdiDocument>().at(0).id;
  // A petty cash row that refers to the first document's id, so the test can see what happens to
  // it on replace.
  exec("INSERT INTO petty_cash_assignments (id, cfdi_document_id, amount, created_at) VALUES ('pc', '" +
       old_id + "', '1', 'n')");
  ImportOptions o;
  o.replace = true;
  importar_xml({invoice("b.xml", 1)}, o);
  auto docs = rows<CfdiDocument>();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_NE(docs[0].id, old_id);
  db::Session s = db::get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM petty_cash_assignments").getInt64(), 0);
}

// The lowercase UUID and the builder's default UUID are stored as two separate documents, so the
// duplicate check compares UUIDs as written.
TEST_F(Import, UuidsDifferingOnlyInLetterCaseAreDifferentDocuments) {
  CfdiFields lower;
  lower.uuid = "6b9f3e2a-1c4d-4e5f-8a7b-9c0d1e2f3a4b";
  ImportResult r =
      importar_xml({file("upper.xml", cfdi_xml(CfdiFields{})), file("lower.xml", cfdi_xml(lower))});
  EXPECT_EQ(r.insertados, 2);
  EXPECT_EQ(rows<CfdiDocument>().size(), 2u);
}

// A single failure with no success still leaves the batch "partial", with the file counted as
// processed.
TEST_F(Import, OneMalformedFile) {
  ImportResult r = importar_xml({file("roto.xml", "<cfdi:Comprobante")});
  EXPECT_EQ(r.errores, 1);
  ASSERT_EQ(r.errores_detalle.size(), 1u);
  EXPECT_EQ(r.errores_detalle[0].rfind("roto.xml: XmlSyntaxError: ", 0), 0u) << r.errores_detalle[0];
  ValidationBatch b = batch(*r.batch_id);
  EXPECT_EQ(b.status, "partial");
  EXPECT_EQ(b.error_count, 1);
  EXPECT_EQ(b.success_count, 0);
  EXPECT_EQ(b.processed_documents, 1);
}

// Entries follow the input order, and each one names the file, the error kind and the message; a
// missing file is reported as an IOError.
TEST_F(Import, FailureEntriesNameTheFileTheKindAndTheMessage) {
  CfdiFields sin_timbre;
  sin_timbre.timbre = false;
  CfdiFields uuid_corto;
  uuid_corto.uuid = "ABC";
  ImportResult r =
      importar_xml({file("sin_timbre.xml", cfdi_xml(sin_timbre)), file("corto.xml", cfdi_xml(uuid_corto)),
                    (tdb_.dir() / "no-existe.xml").string()});
  ASSERT_EQ(r.errores_detalle.size(), 3u);
  EXPECT_EQ(r.errores_detalle[0],
            "sin_timbre.xml: ValueError: No se encontró el TimbreFiscalDigital en el XML");
  EXPECT_EQ(r.errores_detalle[1], "corto.xml: ValueError: UUID inválido: ABC");
  EXPECT_EQ(r.errores_detalle[2].rfind("no-existe.xml: IOError: No se pudo leer el archivo ", 0), 0u)
      << r.errores_detalle[2];
}

// Only the first 20 failure entries are kept (f0 to f19), while errores and the batch's
// error_count still count all 25.
TEST_F(Import, TwentyFiveFailuresKeepTwentyEntriesAndCountAll) {
  std::vector<Archivo> items;
  for (int i = 0; i < 25; ++i) items.push_back(file("f" + std::to_string(i) + ".xml", "no es xml"));
  ImportResult r = importar_xml(items);
  EXPECT_EQ(r.errores, 25);
  ASSERT_EQ(r.errores_detalle.size(), 20u);
  EXPECT_EQ(r.errores_detalle.front().rfind("f0.xml: ", 0), 0u);
  EXPECT_EQ(r.errores_detalle.back().rfind("f19.xml: ", 0), 0u);
  EXPECT_EQ(batch(*r.batch_id).error_count, 25);
}

// UUID 1 is already stored, but the tax amount "dieciséis" is not numeric, so the file fails while
// being read and is counted as an error, never as a duplicate.
TEST_F(Import, AFileThatFailsToReadIsAFailureEvenWhenItsUuidIsStored) {
  importar_xml({invoice("a.xml", 1)});
  CfdiFields s;
  s.uuid = numbered_uuid(1);
  s.traslados = {test::CfdiTax{"002", "dieciséis"}};
  ImportResult r = importar_xml({file("b.xml", cfdi_xml(s))});
  EXPECT_EQ(r.duplicados, 0);
  EXPECT_EQ(r.errores, 1);
  EXPECT_EQ(r.errores_detalle.at(0).rfind("b.xml: ValueError: ", 0), 0u) << r.errores_detalle.at(0);
}

TEST_F(Import, FailuresAreLoggedAtWarning) {
  std::ostringstream out;
  // Routes log output into the stream for the duration of the import; passing nullptr afterwards
  // gives the sink back.
  log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  importar_xml({file("roto.xml", "<x>")});
  log::set_sink_for_tests(nullptr);
  EXPECT_NE(out.str().find("[WARNING] app.core.services.import_service: Error importando roto.xml: "),
            std::string::npos)
      << out.str();
}

// Progress is reported after every file, whatever the outcome: the duplicate second file and the
// broken third one each add a step, giving (1,3), (2,3), (3,3).
TEST_F(Import, ProgressAfterEachFile) {
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  ImportOptions o;
  o.on_progress = [&](std::int64_t done, std::int64_t total) { seen.emplace_back(done, total); };
  importar_xml({invoice("a.xml", 1), invoice("b.xml", 1), XmlBytes{"x"}}, o);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

// Files are read ahead of the database work; a caller that stops the import from its progress callback
// stops it there, and nothing keeps running behind.
TEST_F(Import, AFailingProgressCallbackStopsTheImport) {
  std::vector<Archivo> items;
  for (int i = 1; i <= 10; ++i) items.push_back(invoice("f" + std::to_string(i) + ".xml", i));
  ImportOptions o;
  // Throwing on the third report ends the call with that exception; the first three documents are
  // already committed, and the batch is left "processing" because the closing step is never
  // reached.
  o.on_progress = [](std::int64_t done, std::int64_t) {
    if (done == 3) throw std::runtime_error("cancelado");
  };
  EXPECT_THROW(importar_xml(items, o), std::runtime_error);
  EXPECT_EQ(rows<CfdiDocument>().size(), 3u);
  EXPECT_EQ(rows<ValidationBatch>().at(0).status, "processing");
}

// --- payment relations ---

TEST_F(Import, PaymentRecordsTheInvoicesItPays) {
  // One payment pays two invoices, giving one relation row per related document that carries the
  // payment's UUID, both RFCs, the amount paid, the instalment and the payment date.
  CfdiFields p =
      CfdiFields::pago({CfdiPago{"300", {docto("F-1", "1", "100.00"), docto("F-2", "2", "200.00")}}});
  ImportResult r = importar_xml({file("pago.xml", cfdi_xml(p))});
  EXPECT_EQ(r.insertados, 1);
  EXPECT_EQ(r.errores, 0);
  auto rel = rows<PagoRelacion>("ORDER BY uuid_factura");
  ASSERT_EQ(rel.size(), 2u);
  EXPECT_EQ(rel[0].uuid_factura, "F-1");
  EXPECT_EQ(rel[0].uuid_pago, p.uuid);
  EXPECT_EQ(rel[0].rfc_emisor, "EKU9003173C9");
  EXPECT_EQ(rel[0].rfc_receptor, "URE180429TM6");
  EXPECT_EQ(rel[0].monto_pagado, "100.00");
  EXPECT_EQ(rel[0].num_parcialidad, "1");
  EXPECT_EQ(rel[0].fecha_pago, "2024-03-15");
  EXPECT_EQ(rel[0].moneda, "MXN");
  EXPECT_EQ(rel[1].uuid_factura, "F-2");
  EXPECT_EQ(rel[1].monto_pagado, "200.00");
  EXPECT_EQ(rel[1].num_parcialidad, "2");
  EXPECT_NE(rows<CfdiDocument>().at(0).impuestos_json.find("\"monto_total_pagos\": 580.0"),
            std::string::npos);
}

// Within one payment the pair (F-1, instalment 1) appears twice: the first one (100.00) is kept
// and the 200.00 one is dropped, while (F-1, instalment 2) adds the second row.
TEST_F(Import, SameInvoiceAndInstalmentTwiceInOnePaymentIsRecordedOnce) {
  CfdiFields p =
      CfdiFields::pago({CfdiPago{"300", {docto("F-1", "1", "100.00")}},
                        CfdiPago{"300", {docto("F-1", "1", "200.00"), docto("F-1", "2", "50.00")}}});
  importar_xml({file("pago.xml", cfdi_xml(p))});
  auto rel = rows<PagoRelacion>("ORDER BY num_parcialidad");
  ASSERT_EQ(rel.size(), 2u);
  EXPECT_EQ(rel[0].num_parcialidad, "1");
  EXPECT_EQ(rel[0].monto_pagado, "100.00");  // the first one stays
  EXPECT_EQ(rel[1].num_parcialidad, "2");
}

// A later payment for the same invoice and instalment neither adds a row nor overwrites the first:
// uuid_pago and the amount stay those of payment 10.
TEST_F(Import, ALaterPaymentOfTheSameInstalmentChangesNothing) {
  CfdiFields first = CfdiFields::pago({CfdiPago{"100", {docto("F-1", "1", "100.00")}}}, numbered_uuid(10));
  CfdiFields second = CfdiFields::pago({CfdiPago{"999", {docto("F-1", "1", "999.00")}}}, numbered_uuid(11));
  ImportResult r = importar_xml({file("p1.xml", cfdi_xml(first)), file("p2.xml", cfdi_xml(second))});
  EXPECT_EQ(r.insertados, 2);
  auto rel = rows<PagoRelacion>();
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].uuid_pago, numbered_uuid(10));
  EXPECT_EQ(rel[0].monto_pagado, "100.00");
}

// Reimporting the same payment with replace leaves both relation rows in place with their ids
// unchanged.
TEST_F(Import, ReimportingAPaymentWithReplaceKeepsItsRelationsAndAddsNone) {
  CfdiFields p = CfdiFields::pago({CfdiPago{"300", {docto("F-1", "1"), docto("F-2", "1")}}});
  const std::string path = file("pago.xml", cfdi_xml(p));
  importar_xml({path});
  auto before = rows<PagoRelacion>("ORDER BY id");
  ImportOptions o;
  o.replace = true;
  ImportResult r = importar_xml({path}, o);
  EXPECT_EQ(r.insertados, 1);
  EXPECT_EQ(r.errores, 0);
  auto after = rows<PagoRelacion>("ORDER BY id");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(after[1].id, before[1].id);
}

// A related document whose id is missing or empty is skipped, so only F-9 gets a relation.
TEST_F(Import, RelatedDocumentWithoutIdIsSkipped) {
  CfdiDocto sin_id;
  sin_id.id_documento.reset();
  CfdiDocto vacio;
  vacio.id_documento = "";
  CfdiFields p = CfdiFields::pago({CfdiPago{"300", {sin_id, vacio, docto("F-9", "1")}}});
  importar_xml({file("pago.xml", cfdi_xml(p))});
  auto rel = rows<PagoRelacion>();
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].uuid_factura, "F-9");
}

// A CFDI 3.3 with Pagos 1.0 still records the relation and its instalment "3", while
// monto_total_pagos stays 0.0 for this version.
TEST_F(Import, Pagos10OfACfdi33) {
  CfdiFields p = CfdiFields::pago({CfdiPago{"100", {docto("F-1", "3")}}});
  p.version = "3.3";
  p.pagos_version = "1.0";
  importar_xml({file("pago.xml", cfdi_xml(p))});
  auto rel = rows<PagoRelacion>();
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].num_parcialidad, "3");
  EXPECT_NE(rows<CfdiDocument>().at(0).impuestos_json.find("\"monto_total_pagos\": 0.0"), std::string::npos);
}

// A payment complement inside a type "I" document yields no relations, because they are read only
// for type "P".
TEST_F(Import, RelationsAreRecordedOnlyForTypeP) {
  CfdiFields s = CfdiFields::pago({CfdiPago{}});
  s.tipo = "I";
  importar_xml({file("a.xml", cfdi_xml(s))});
  EXPECT_TRUE(rows<PagoRelacion>().empty());
}

TEST_F(Import, FailingRelationsLeaveTheDocumentStoredAndCountTheFileTwice) {
  // Makes every insert into pagos_relaciones abort with the message "sin relaciones".
  exec(
      "CREATE TRIGGER no_rel BEFORE INSERT ON pagos_relaciones BEGIN SELECT RAISE(ABORT, 'sin relaciones'); "
      "END");
  CfdiFields p = CfdiFields::pago({CfdiPago{"300", {docto("F-1", "1"), docto("F-2", "1")}}});
  ImportResult r = importar_xml({file("pago.xml", cfdi_xml(p))});
  // The document is stored and the relations fail, so one file counts once in insertados and once
  // in errores, and procesados() gives 2.
  EXPECT_EQ(r.insertados, 1);
  EXPECT_EQ(r.errores, 1);
  EXPECT_EQ(r.procesados(), 2);
  ASSERT_EQ(r.errores_detalle.size(), 1u);
  EXPECT_EQ(r.errores_detalle[0], "pago.xml: SQLiteError: sin relaciones");
  EXPECT_EQ(rows<CfdiDocument>().size(), 1u);
  EXPECT_TRUE(rows<PagoRelacion>().empty());
  ValidationBatch b = batch(*r.batch_id);
  EXPECT_EQ(b.status, "partial");
  EXPECT_EQ(b.success_count, 1);
  EXPECT_EQ(b.error_count, 1);
  EXPECT_EQ(b.processed_documents, 2);
}

// The replacement is one unit of work: when the new document cannot be stored, the old one and what
// hangs on it stay as they were.
TEST_F(Import, ReplaceWhoseNewDocumentCannotBeStoredKeepsTheOldOne) {
  // Stores the first version of UUID 1 and hangs a petty cash row on it before the failing
  // replacement.
  importar_xml({invoice("a.xml", 1)});
  const std::string old_id = rows<CfdiDocument>().at(0).id;
  exec("INSERT INTO petty_cash_assignments (id, cfdi_document_id, amount, created_at) VALUES ('pc', '" +
       old_id + "', '1', 'n')");
  // Refuses only rows whose file_name is b.xml, so the replacement's insert fails after the old
  // row has been found.
  exec(
      "CREATE TRIGGER no_b BEFORE INSERT ON cfdi_documents WHEN NEW.file_name = 'b.xml' "
      "BEGIN SELECT RAISE(ABORT, 'rechazado'); END");
  ImportOptions o;
  o.replace = true;
  ImportResult r = importar_xml({invoice("b.xml", 1)}, o);
  EXPECT_EQ(r.errores, 1);
  EXPECT_EQ(r.insertados, 0);
  EXPECT_EQ(r.errores_detalle.at(0), "b.xml: SQLiteError: rechazado");
  auto docs = rows<CfdiDocument>();
  ASSERT_EQ(docs.size(), 1u);
  // Both the old row and its petty cash row survive, because the delete and the failed insert run
  // in one transaction that is rolled back together.
  EXPECT_EQ(docs[0].id, old_id);
  EXPECT_EQ(docs[0].file_name, "a.xml");
  db::Session s = db::get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM petty_cash_assignments").getInt64(), 1);
}

// A file that the database refuses ends its own unit of work only: the files before and after it are
// stored, each in its own transaction.
TEST_F(Import, ADatabaseFailureEndsOnlyThatFilesUnitOfWork) {
  exec(
      "CREATE TRIGGER no_b BEFORE INSERT ON cfdi_documents WHEN NEW.file_name = 'b.xml' "
      "BEGIN SELECT RAISE(ABORT, 'rechazado'); END");
  CfdiFields pago = CfdiFields::pago({CfdiPago{"100", {docto("F-1", "1")}}}, numbered_uuid(4));
  // Five files, a, b (UUID 2), c, the payment d (UUID 4) and b again (UUID 5), give 3 stored and 2
  // refused, and d's relation is stored alongside it.
  ImportResult r = importar_xml({invoice("a.xml", 1), invoice("b.xml", 2), invoice("c.xml", 3),
                                 file("d.xml", cfdi_xml(pago)), invoice("b.xml", 5)});
  EXPECT_EQ(r.insertados, 3);
  EXPECT_EQ(r.errores, 2);
  EXPECT_EQ(r.errores_detalle,
            (std::vector<std::string>{"b.xml: SQLiteError: rechazado", "b.xml: SQLiteError: rechazado"}));
  std::vector<std::string> stored;
  for (const auto& d : rows<CfdiDocument>("ORDER BY file_name")) stored.push_back(*d.file_name);
  EXPECT_EQ(stored, (std::vector<std::string>{"a.xml", "c.xml", "d.xml"}));
  EXPECT_EQ(rows<PagoRelacion>().size(), 1u);
  // Nothing is left half done: another writer gets the lock at once.
  db::Session s = db::get_session(db::Intent::Write);
  s.db().exec("DELETE FROM cfdi_documents WHERE file_name = 'a.xml'");
  s.commit();
}

// --- bad input ---

// Every kind of bad file in one batch, each between two good ones: one failure entry each, with a
// message that says what is wrong, and every good file stored.
TEST_F(Import, EachBadFileIsOneFailureAndTheRestIsKept) {
  // A minimal stamp element so that the two entity documents fail on their entities and not on a
  // missing stamp.
  const std::string timbre = "<TimbreFiscalDigital UUID=\"" + numbered_uuid(999) + "\"/>";
  // Nested entities: l0 holds 80 characters and each of l1 to l9 holds ten references to the one
  // before, so expanding l9 would give 80 × 10^9 characters.
  std::string laughs = "<!DOCTYPE Comprobante [<!ENTITY l0 \"" + std::string(80, 'a') + "\">";
  for (int i = 1; i <= 9; ++i) {
    std::string refs;
    for (int k = 0; k < 10; ++k) refs += "&l" + std::to_string(i - 1) + ";";
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + refs + "\">";
  }
  laughs += "]><Comprobante Total=\"&l9;\">" + timbre + "</Comprobante>";
  // No nesting here: one 50000-character entity referenced 20000 times in an attribute would
  // expand to 10^9 characters, which must be refused by the expansion limit.
  std::string wide_refs;
  for (int k = 0; k < 20000; ++k) wide_refs += "&e;";
  const std::string wide = "<!DOCTYPE Comprobante [<!ENTITY e \"" + std::string(50000, 'a') +
                           "\">]><Comprobante Total=\"" + wide_refs + "\">" + timbre + "</Comprobante>";
  CfdiFields sin_timbre;
  sin_timbre.uuid = numbered_uuid(998);
  sin_timbre.timbre = false;
  CfdiFields uuid_35;
  // 35 characters, one short of a full UUID.
  uuid_35.uuid = numbered_uuid(997).substr(0, 35);
  CfdiFields importe;
  importe.uuid = numbered_uuid(996);
  // A tax amount in words, which the reader refuses as non-numeric.
  importe.traslados = {test::CfdiTax{"002", "ciento sesenta"}};

  // A folder whose name ends in .xml, passed as if it were a file.
  const std::string dir = (tdb_.dir() / "carpeta.xml").string();
  std::filesystem::create_directories(dir);
  // A named pipe with an .xml name; it must be refused as not a regular file, without being opened
  // for reading.
  const std::string fifo = (tdb_.dir() / "tuberia.xml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (tdb_.dir() / "enorme.xml").string();
  test::write_file(huge, "");
  // resize_file makes a sparse file one byte over MAX_XML_BYTES, so the size check refuses it
  // before any content is read.
  std::filesystem::resize_file(huge, xml_parser::MAX_XML_BYTES + 1);  // sparse: nothing is written

  struct Case {
    std::string item;
    std::string entry;  // the whole entry, or its beginning when it ends in "…"
  };
  // Expected entries ending in "…" leave the rest of the parser's wording open and are compared as
  // prefixes.
  const std::vector<Case> cases = {
      {file("roto.xml", "<cfdi:Comprobante xmlns:cfdi=\"x\"><a></cfdi:Comprobante>"),
       "roto.xml: XmlSyntaxError: Opening and ending tag mismatch: a line 1 and cfdi:Comprobante…"},
      {file("otro.xml", "<Factura/>"), "otro.xml: ValueError: No se encontró el nodo Comprobante en el XML"},
      {file("sin_timbre.xml", cfdi_xml(sin_timbre)),
       "sin_timbre.xml: ValueError: No se encontró el TimbreFiscalDigital en el XML"},
      {file("uuid35.xml", cfdi_xml(uuid_35)), "uuid35.xml: ValueError: UUID inválido: " + uuid_35.uuid},
      {file("importe.xml", cfdi_xml(importe)),
       "importe.xml: ValueError: Importe no numérico en el XML: Importe=\"ciento sesenta\""},
      {(tdb_.dir() / "no_existe.xml").string(), "no_existe.xml: IOError: No se pudo leer el archivo " +
                                                    (tdb_.dir() / "no_existe.xml").string() +
                                                    ": el archivo no existe"},
      {dir, "carpeta.xml: IOError: No se pudo leer el archivo " + dir + ": es una carpeta, no un archivo"},
      {fifo, "tuberia.xml: IOError: No se pudo leer el archivo " + fifo + ": no es un archivo regular"},
      {huge, "enorme.xml: ValueError: El archivo " + huge + " excede el tamaño máximo de un CFDI (64 MB)"},
      {file("vacio.xml", ""), "vacio.xml: XmlSyntaxError: Document is empty…"},
      {file("texto.xml", "Factura de marzo, total 1160"),
       "texto.xml: XmlSyntaxError: Start tag expected, '<' not found…"},
      {file("binario.xml", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)),
       "binario.xml: XmlSyntaxError: …"},
      {file("risas.xml", laughs), "risas.xml: XmlSyntaxError: Detected an entity reference loop…"},
      {file("ancha.xml", wide),
       "ancha.xml: ValueError: El XML declara entidades que se expanden más allá del límite permitido; no se "
       "leerá el documento"},
  };
  // Good files are interleaved: bueno0 has UUID 1, and after each case comes bueno<good> with UUID
  // good+1, so the 14 cases leave good at 15 and no good UUID meets the bad ones' 996 to 999.
  std::vector<Archivo> items;
  int good = 0;
  items.push_back(invoice("bueno0.xml", ++good));
  for (const auto& c : cases) {
    items.push_back(c.item);
    items.push_back(invoice("bueno" + std::to_string(good) + ".xml", good + 1));
    ++good;
  }
  ImportResult r = importar_xml(items);
  EXPECT_EQ(r.insertados, good);
  EXPECT_EQ(r.errores, static_cast<std::int64_t>(cases.size()));
  EXPECT_EQ(rows<CfdiDocument>().size(), static_cast<std::size_t>(good));
  // The 14 failures stay below the default limit of 20 entries, so every case has its entry, in
  // input order.
  ASSERT_EQ(r.errores_detalle.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& want = cases[i].entry;
    const std::string ellipsis = "…";
    if (want.size() >= ellipsis.size() &&
        want.compare(want.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
      EXPECT_EQ(r.errores_detalle[i].rfind(want.substr(0, want.size() - ellipsis.size()), 0), 0u)
          << r.errores_detalle[i];
    else
      EXPECT_EQ(r.errores_detalle[i], want);
  }
}

// A document that declares external entities and an external DTD is read without fetching any of
// them, and imports when it is otherwise a sound CFDI.
TEST_F(Import, ExternalEntitiesAreNeverFetched) {
  // A local HTTP server that counts every request, so any fetch of the DTD or of an entity shows
  // up in hits.
  auto server = test::LocalServer::http();
  std::atomic<int> hits{0};
  server->server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("<!ENTITY x 'y'>", "text/plain");
  });
  server->start();
  const std::string url = server->base_url();
  std::string xml = cfdi_xml(CfdiFields{});
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  ASSERT_EQ(xml.rfind(decl, 0), 0u);
  // Declares an external DTD, an external general entity and an external parameter entity that is
  // referenced at once, all pointing at the local server.
  xml.insert(decl.size(), "<!DOCTYPE cfdi:Comprobante SYSTEM \"" + url + "/dtd\" [<!ENTITY ext SYSTEM \"" +
                              url + "/ent\"><!ENTITY % pe SYSTEM \"" + url + "/pe\"> %pe;]>\n");
  const std::string close = "</cfdi:Comprobante>";
  // The external entity is referenced inside an Addenda, so a parser that expanded it would
  // request /ent.
  xml.insert(xml.rfind(close), "<cfdi:Addenda>&ext;</cfdi:Addenda>");
  ImportResult r = importar_xml({file("externa.xml", xml)});
  EXPECT_EQ(r.insertados, 1) << (r.errores_detalle.empty() ? "" : r.errores_detalle[0]);
  EXPECT_EQ(hits.load(), 0);
  EXPECT_EQ(rows<CfdiDocument>().at(0).uuid_cfdi, CfdiFields{}.uuid);
}

// Two imports at once (a user's import and a scheduled download): each UUID ends up stored at most
// once, every file is accounted for, and neither call fails.
TEST_F(Import, TwoImportsAtOnce) {
  // Two threads import the same 30 files at the same time and keep their results apart in a and b.
  std::vector<Archivo> items;
  for (int i = 0; i < 30; ++i) items.push_back(invoice("f" + std::to_string(i) + ".xml", i));
  ImportResult a, b;
  std::thread t1([&] { a = importar_xml(items); });
  std::thread t2([&] { b = importar_xml(items); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.procesados(), 30);
  EXPECT_EQ(b.procesados(), 30);
  // Stored rows equal the combined inserts, and since both calls share the same UUIDs, at most 30
  // can be stored.
  EXPECT_EQ(static_cast<std::int64_t>(rows<CfdiDocument>().size()), a.insertados + b.insertados);
  EXPECT_LE(a.insertados + b.insertados, 30);
  // Each file of each call lands in exactly one of insertados, duplicados or errores, so the six
  // counters add up to 2 × 30.
  EXPECT_EQ(a.insertados + b.insertados + a.duplicados + b.duplicados + a.errores + b.errores, 60);
}

}  // namespace
}  // namespace orvanta::import_service
