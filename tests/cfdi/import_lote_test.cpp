// Importing any number of files as one batch, and the XML files of a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/test_support.h"

namespace orvanta::import_service {
namespace {

namespace fs = std::filesystem;
using models::CfdiDocument;
using models::ValidationBatch;

// Fixture for the batch import tests: each test gets its own test::TempDatabase, writes XML under
// its folder, and reads batches and document counts back through sessions opened per call, so it
// sees only what the import has committed.
class ImportLote : public ::testing::Test {
 protected:
  test::TempDatabase tdb_;

  // The path is relative to the temporary folder's "xml" subfolder and may contain subfolders, as
  // "otra/f1.xml" does; the returned text is what an Archivo is built from.
  std::string file(const fs::path& relative, const std::string& xml) {
    const auto path = tdb_.dir() / "xml" / relative;
    test::write_file(path, xml);
    return path.string();
  }
  // Only the UUID is set, from numbered_uuid(n), so the same n under another name is the same
  // document and counts as a duplicate.
  std::string invoice(const fs::path& relative, int n) {
    test::CfdiFields s;
    s.uuid = test::numbered_uuid(n);
    return file(relative, test::cfdi_xml(s));
  }
  // Both ends are included: invoices(1, 501) gives 501 files named f1.xml to f501.xml with UUIDs 1
  // to 501.
  std::vector<Archivo> invoices(int desde, int hasta) {
    std::vector<Archivo> out;
    for (int i = desde; i <= hasta; ++i) out.emplace_back(invoice("f" + std::to_string(i) + ".xml", i));
    return out;
  }
  // Reads a stored batch by id; tests pass only ids returned in an ImportResult and expect the row
  // to exist.
  static ValidationBatch batch(const std::string& id) {
    db::Session s = db::get_session();
    return store::get<ValidationBatch>(s.db(), id).value();
  }
  // Counts only stored rows, so duplicates and failures, which store nothing, do not add to it.
  static std::int64_t documents(const std::string& batch_id) {
    db::Session s = db::get_session();
    return store::count<CfdiDocument>(s.db(), "WHERE batch_id = ?", batch_id);
  }
  // An empty clause counts every batch in the database.
  static std::int64_t batches() {
    db::Session s = db::get_session();
    return store::count<ValidationBatch>(s.db(), "");
  }
};

TEST_F(ImportLote, MoreFilesThanOneImportTakesMakeOneBatchWithTheirCountsAddedUp) {
  // 501 valid files plus one broken file make 502, all of which go into one batch.
  std::vector<Archivo> items = invoices(1, 501);
  // A truncated start tag, so this file fails with XmlSyntaxError and is the only failure.
  items.emplace_back(file("roto.xml", "<cfdi:Comprobante"));
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  ImportOptions o;
  o.batch_name = "Importación manual (502 XML)";
  o.on_progress = [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); };
  const ImportResult r = importar_lote(items, o);

  EXPECT_EQ(r.total_archivos, 502);
  EXPECT_EQ(r.insertados, 501);
  EXPECT_EQ(r.errores, 1);
  EXPECT_FALSE(r.cancelado);
  ASSERT_EQ(r.errores_detalle.size(), 1u);
  EXPECT_TRUE(r.errores_detalle[0].starts_with("roto.xml: XmlSyntaxError: ")) << r.errores_detalle[0];
  ASSERT_EQ(progress.size(), 502u);
  // Index 499 is the 500th report, (500, 502): one report per file, with the total fixed at 502
  // from the start.
  EXPECT_EQ(progress[499], std::make_pair(std::int64_t{500}, std::int64_t{502}));
  EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{502}, std::int64_t{502}));

  EXPECT_EQ(batches(), 1);
  const ValidationBatch b = batch(*r.batch_id);
  EXPECT_EQ(b.name, "Importación manual (502 XML)");
  EXPECT_EQ(b.total_documents, 502);
  EXPECT_EQ(b.processed_documents, 502);
  EXPECT_EQ(b.success_count, 501);
  EXPECT_EQ(b.error_count, 1);
  // One failure among 501 successes is enough to make the batch "partial".
  EXPECT_EQ(b.status, "partial");
  EXPECT_EQ(documents(b.id), 501);
}

// 25 broken items: by default only MAX_ERROR_DETAILS entries are kept, and raising
// max_errores_detalle to 100 keeps all 25, while errores counts 25 either way.
TEST_F(ImportLote, FailureDetailsAreKeptUpToTheCallersLimit) {
  std::vector<Archivo> items;
  for (int i = 0; i < 25; ++i) items.emplace_back(XmlBytes{"<roto"});
  EXPECT_EQ(importar_lote(items).errores_detalle.size(), MAX_ERROR_DETAILS);
  ImportOptions o;
  o.max_errores_detalle = 100;
  const ImportResult r = importar_lote(items, o);
  EXPECT_EQ(r.errores, 25);
  EXPECT_EQ(r.errores_detalle.size(), 25u);
}

TEST_F(ImportLote, CancelStopsBetweenFilesKeepsWhatWasStoredAndClosesTheBatch) {
  cancel::Token token;
  ImportOptions o;
  o.cancel = &token;
  // Asks for cancellation when the second file is reported, so files 3 to 5 are never read.
  o.on_progress = [&](std::int64_t done, std::int64_t) {
    if (done == 2) token.pedir();
  };
  const ImportResult r = importar_lote(invoices(1, 5), o);
  EXPECT_TRUE(r.cancelado);
  EXPECT_EQ(r.total_archivos, 5);
  EXPECT_EQ(r.procesados(), 2);
  EXPECT_EQ(r.insertados, 2);
  EXPECT_EQ(to_json(r)["cancelado"], true);

  const ValidationBatch b = batch(*r.batch_id);
  EXPECT_EQ(b.status, "partial");  // never left "processing"
  // The batch keeps total_documents at 5 but processed_documents at 2, and LOTE_CANCELADO as its
  // message tells it apart from a batch that ended by failures.
  EXPECT_EQ(b.error_message, std::string(LOTE_CANCELADO));
  EXPECT_EQ(b.total_documents, 5);
  EXPECT_EQ(b.processed_documents, 2);
  EXPECT_EQ(b.success_count, 2);
  EXPECT_EQ(documents(b.id), 2);
  // No batch was left open, so the cleanup of interrupted batches finds nothing to close.
  EXPECT_TRUE(cerrar_lotes_interrumpidos().empty());

  // Asked before the first file: an empty batch, closed the same way.
  cancel::Token ya;
  // Cancellation is requested before the call, so no file is processed, yet a batch is still
  // created and closed as "partial".
  ya.pedir();
  o.cancel = &ya;
  const ImportResult nada = importar_lote(invoices(6, 7), o);
  EXPECT_EQ(nada.procesados(), 0);
  EXPECT_EQ(batch(*nada.batch_id).status, "partial");
}

TEST_F(ImportLote, FilesAreAddedToAnExistingBatchOrToANewOneWhenItIsGone) {
  ImportOptions o;
  o.batch_name = "Descarga";
  // The first call gives a "completed" batch with two documents, which the next calls add to by
  // passing its id.
  const ImportResult first = importar_lote(invoices(1, 2), o);
  ASSERT_EQ(batch(*first.batch_id).status, "completed");

  // One new document and one already stored.
  std::vector<Archivo> more = invoices(3, 3);
  // UUID 1 under another path: it is a duplicate, counted in total_documents and
  // processed_documents but not in success_count, so the batch reaches total 4, success 3 and only
  // 3 stored documents.
  more.emplace_back(invoice("otra/f1.xml", 1));
  const ImportResult second = importar_lote(more, o, first.batch_id);
  EXPECT_EQ(second.batch_id, first.batch_id);
  EXPECT_EQ(second.duplicados, 1);
  ValidationBatch b = batch(*first.batch_id);
  EXPECT_EQ(b.total_documents, 4);
  EXPECT_EQ(b.processed_documents, 4);
  EXPECT_EQ(b.success_count, 3);
  EXPECT_EQ(b.error_count, 0);
  EXPECT_EQ(b.status, "completed");
  EXPECT_EQ(documents(b.id), 3);

  // A failure makes it partial, and a later sound addition does not make it whole again.
  importar_lote({Archivo{XmlBytes{"<roto"}}}, o, first.batch_id);
  importar_lote(invoices(4, 4), o, first.batch_id);
  b = batch(*first.batch_id);
  EXPECT_EQ(b.status, "partial");
  EXPECT_EQ(b.total_documents, 6);
  EXPECT_EQ(b.error_count, 1);
  EXPECT_EQ(batches(), 1);

  // An empty list leaves the batch alone.
  EXPECT_FALSE(importar_lote({}, o, first.batch_id).batch_id);
  EXPECT_EQ(batch(*first.batch_id).total_documents, 6);

  // An id with no batch behind it makes a new batch, named from options, holding the one new
  // document.
  const ImportResult lost = importar_lote(invoices(5, 5), o, std::string("ya-no-existe"));
  ASSERT_TRUE(lost.batch_id);
  EXPECT_NE(*lost.batch_id, "ya-no-existe");
  EXPECT_EQ(batch(*lost.batch_id).name, "Descarga");
  EXPECT_EQ(documents(*lost.batch_id), 1);
}

TEST_F(ImportLote, ABatchStillBeingFilledIsNotAddedTo) {
  const ImportResult first = importar_lote(invoices(1, 1));
  {
    db::Session s = db::get_session();
    // Marks every batch as "processing", which the import treats as a batch still being filled.
    s.db().exec("UPDATE validation_batches SET status = 'processing'");
    s.commit();
  }
  // The second import opens its own batch instead, and the first stays at total 1.
  const ImportResult second = importar_lote(invoices(2, 2), {}, first.batch_id);
  EXPECT_NE(second.batch_id, first.batch_id);
  EXPECT_EQ(batch(*first.batch_id).total_documents, 1);
}

TEST_F(ImportLote, AFolderGivesItsXmlFilesAtAnyDepthSortedAndNothingOutsideIt) {
  const fs::path root = tdb_.dir() / "carpeta";
  const fs::path outside = tdb_.dir() / "fuera";
  // Among these, only names whose extension is .xml in any letter case count, and .xml.bak and
  // .txt files do not.
  for (const char* f : {"a.xml", "B.XML", "sub/c.Xml", "sub/hondo/d.xml", "notas.txt", "sub/e.xml.bak"})
    test::write_file(root / f, "<x/>");
  test::write_file(outside / "ajeno.xml", "<x/>");
  test::write_file(outside / "dentro/otro.xml", "<x/>");
  // A folder named like an XML file is not listed as a file.
  fs::create_directories(root / "carpeta.xml");  // a folder named like a file
  // Links to a file and to a folder outside the root must add nothing, so neither ajeno.xml nor
  // dentro/otro.xml may appear.
  fs::create_symlink(outside / "ajeno.xml", root / "enlace.xml");
  fs::create_symlink(outside / "dentro", root / "enlace_carpeta");
  // A named pipe with an .xml name, which must not be listed.
  ASSERT_EQ(::mkfifo((root / "tubo.xml").c_str(), 0600), 0);

  // "B.XML" comes before "a.xml" because the list is sorted by byte order, where uppercase letters
  // come first.
  std::vector<std::string> want = {(root / "B.XML").string(), (root / "a.xml").string(),
                                   (root / "sub/c.Xml").string(), (root / "sub/hondo/d.xml").string()};
  EXPECT_EQ(listar_xml(root.string()), want);
  // Listing the folder named carpeta.xml is allowed and gives nothing, since it holds no files.
  EXPECT_TRUE(listar_xml((root / "carpeta.xml").string()).empty());
}

TEST_F(ImportLote, WhatIsNoFolderIsRefusedWithItsName) {
  test::write_file(tdb_.dir() / "archivo.xml", "<x/>");
  // A path that does not exist and a regular file are both refused with an IOError that names the
  // path.
  for (const fs::path& p : {tdb_.dir() / "no-existe", tdb_.dir() / "archivo.xml"}) {
    try {
      listar_xml(p.string());
      // Reached only when listar_xml does not throw.
      ADD_FAILURE() << p;
    } catch (const IOError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("No se pudo leer la carpeta " + p.string() + ": "))
          << e.what();
    }
  }
}

}  // namespace
}  // namespace orvanta::import_service
