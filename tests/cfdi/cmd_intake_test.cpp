/*
 * Runs the built CLI as a separate process against a fresh temporary folder and database to pin
 * down its parse and import commands: which files a folder yields and in what order, the JSON line
 * printed per file or per batch, the exit status, the messages on standard error and the rows left
 * behind. Fixture helpers write numbered invoices, split standard output into JSON objects and
 * read the CLI's database back in this process. Calls within one test share the same database
 * file, so a later call sees what an earlier one stored.
 */
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "app/core/base/json.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/golden.h"
#include "tests/support/test_support.h"

namespace orvanta::cli {
namespace {

using test::cfdi_xml;
using test::CfdiFields;
using test::numbered_uuid;
using test::ProcessResult;

struct CliIntake : ::testing::Test {
  test::TempDir dir;

  // Every call uses the fixture's database file and runs with the temporary folder as working
  // directory, so relative paths such as lote/a.xml resolve there and come back in the output
  // exactly as given.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANTA_CLI);
    return test::run_process(args,
                             {{"DB_PATH", (dir / "orvanta.db").string()},
                              {"FIEL_MASTER_PASSWORD", "clave"},
                              {"LOG_LEVEL", "INFO"}},
                             dir.path());
  }

  // The UUID follows from n, so a printed uuid can later be matched to its file; the absolute path
  // is returned.
  std::string invoice(const std::string& name, int n) {
    CfdiFields s;
    s.uuid = numbered_uuid(n);
    test::write_file(dir / name, cfdi_xml(s));
    return (dir / name).string();
  }

  // Each line of standard output is parsed as its own JSON object, so the size of the result is
  // the number of printed lines.
  static std::vector<json::Json> lines(const std::string& out) {
    std::vector<json::Json> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) parsed.push_back(json::parse(line));
    return parsed;
  }

  // Reads the CLI's database from this process.
  template <class T>
  std::vector<T> rows(std::string_view clause = "") {
    // Points this process's database module at the CLI's file on every call, before opening a
    // session, so the rows read are the ones the CLI wrote.
    db::configure((dir / "orvanta.db").string());
    db::Session s = db::get_session();
    return store::select<T>(s.db(), clause);
  }
};

// Keys in iteration order; tests compare the result with an ordered list, so they pin down the
// order of fields in each printed object, not only which fields exist.
std::vector<std::string> keys(const json::Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Files and folders; a folder gives its XML files in name order, whatever the extension's case, and
// nothing else. One line per file, with the three views of the document or the failure's message.
TEST_F(CliIntake, ParsePrintsOneLinePerFileOfFilesAndFolders) {
  invoice("lote/b.xml", 2);
  invoice("lote/a.xml", 1);
  invoice("lote/c.XML", 3);
  test::write_file(dir / "lote/notas.txt", "no es un CFDI");
  invoice("lote/sub/d.xml", 4);  // folders inside are not entered
  test::write_file(dir / "lote/roto.xml", "<Comprobante>");
  const std::string suelto = invoice("suelto.xml", 5);

  ProcessResult r = run({"parse", "lote", suelto, "falta.xml"});
  // Exit 1 because roto.xml and falta.xml fail, even though the other lines carry documents.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  auto out = lines(r.out);
  // Four XML entries of the folder (notas.txt and sub/d.xml left out), then the loose file and the
  // missing one: six lines, the folder's in name order whatever order they were written in.
  ASSERT_EQ(out.size(), 6u) << r.out;
  std::vector<std::string> files;
  for (const auto& l : out) files.push_back(l["file"]);
  EXPECT_EQ(files, (std::vector<std::string>{"lote/a.xml", "lote/b.xml", "lote/c.XML", "lote/roto.xml",
                                             suelto, "falta.xml"}));

  const std::string xml = test::read_file(dir / "lote/a.xml");
  EXPECT_EQ(keys(out[0]), (std::vector<std::string>{"file", "parsed", "full", "summary"}));
  // Each view must equal what the parser library gives for the same text, compared as dumped
  // strings.
  EXPECT_EQ(json::dump(out[0]["parsed"]), json::dump(xml_parser::to_json(xml_parser::parse_cfdi(xml))));
  EXPECT_EQ(json::dump(out[0]["full"]), json::dump(xml_parser::to_json(xml_parser::parse_cfdi_full(xml))));
  EXPECT_EQ(json::dump(out[0]["summary"]),
            json::dump(xml_parser::to_json(xml_parser::extract_impuestos_summary(xml))));
  EXPECT_EQ(out[2]["parsed"]["uuid"], numbered_uuid(3));

  // The printed line itself, in the project's JSON form.
  std::istringstream in(r.out);
  std::string line;
  // The fourth line is roto.xml's; comparing the raw text pins down the spacing after commas and
  // colons, which a comparison of parsed objects would not see.
  for (int i = 0; i < 4; ++i) std::getline(in, line);
  EXPECT_EQ(line,
            "{\"file\": \"lote/roto.xml\", \"error\": \"Premature end of data in tag Comprobante line 1, "
            "line 1, column 14\"}");
  EXPECT_EQ(out[5]["error"], "No se pudo leer el archivo falta.xml: el archivo no existe");
}

// Files are read on several threads; the lines still come in file order, one per file.
TEST_F(CliIntake, ParseOfAManyFileFolderKeepsFileOrder) {
  for (int i = 1; i <= 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lote/f%03d.xml", i);
    // Every 37th file is broken, so failures fall at scattered positions among the threads' work
    // and any reordering shows as a mismatched file name or uuid.
    if (i % 37 == 0)
      test::write_file(dir / name, "<roto");
    else
      invoice(name, i);
  }
  ProcessResult r = run({"parse", "lote"});
  EXPECT_EQ(r.exit_code, 1);
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 300u);
  for (int i = 1; i <= 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lote/f%03d.xml", i);
    const auto& l = out[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(l["file"], name);
    if (i % 37 == 0)
      EXPECT_TRUE(l.contains("error")) << name;
    else
      EXPECT_EQ(l["parsed"]["uuid"], numbered_uuid(i)) << name;
  }
}

TEST_F(CliIntake, ParseExitsZeroWhenEveryFileIsRead) {
  invoice("a.xml", 1);
  ProcessResult r = run({"parse", "a.xml"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 1u);
}

TEST_F(CliIntake, ParseFailuresOfTheDocumentAreItsLine) {
  // A document without TimbreFiscalDigital and one whose tax Importe is not numeric are
  // well-formed XML yet fail; their lines hold only file and error.
  CfdiFields sin_timbre;
  sin_timbre.timbre = false;
  test::write_file(dir / "a.xml", cfdi_xml(sin_timbre));
  CfdiFields importe;
  importe.traslados = {test::CfdiTax{"002", "x"}};
  test::write_file(dir / "b.xml", cfdi_xml(importe));
  ProcessResult r = run({"parse", "a.xml", "b.xml"});
  EXPECT_EQ(r.exit_code, 1);
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(keys(out[0]), (std::vector<std::string>{"file", "error"}));
  EXPECT_EQ(out[0]["error"], "No se encontró el TimbreFiscalDigital en el XML");
  EXPECT_EQ(out[1]["error"], "Importe no numérico en el XML: Importe=\"x\"");
}

// Each is a call the CLI rejects as wrong usage, either no file given or an option the command
// doesn't take; these exit 2, where failed files give 1.
TEST_F(CliIntake, WrongCallsExitTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"parse"}, {"parse", "--full", "a.xml"}, {"import"}, {"import", "a.xml", "--name", "x"}}) {
    EXPECT_EQ(run(args).exit_code, 2) << args.back();
  }
}

// A folder of more files than one batch takes: every file imported, in batches of 500, one result
// line each; progress over the whole run; each broken file reported.
TEST_F(CliIntake, ImportCutsAFolderIntoBatchesOf500) {
  for (int i = 1; i <= 501; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lote/f%04d.xml", i);
    invoice(name, i);
  }
  // Overwriting f0250 breaks one file of the first 500, and f9999 adds a 502nd entry, so the
  // second batch holds f0501 and f9999: one stored, one failed.
  test::write_file(dir / "lote/f0250.xml", "<roto");
  test::write_file(dir / "lote/f9999.xml", "no es xml");
  ASSERT_EQ(run({"init"}).exit_code, 0);
  test::ProcessResult rfc = run({"rfc", "add", "EKU9003173C9"});
  ASSERT_EQ(rfc.exit_code, 0) << rfc.err;
  const std::string rfc_id = json::parse(rfc.out)["id"];

  ProcessResult r = run({"import", "lote", "--rfc-owner", rfc_id, "--batch-name", "Marzo"});
  ASSERT_EQ(r.exit_code, 1) << r.err;  // every good file stored, and still a failure to report
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(keys(out[0]), (std::vector<std::string>{"batch_id", "total_archivos", "insertados", "duplicados",
                                                    "errores", "errores_detalle", "procesados"}));
  // Batches follow the folder's name order: the first 500 files give 499 stored since f0250 fails,
  // and the failure's detail names only the file, not the folder.
  EXPECT_EQ(out[0]["total_archivos"], 500);
  EXPECT_EQ(out[0]["insertados"], 499);
  EXPECT_EQ(out[0]["errores_detalle"], json::Json::array({"f0250.xml: XmlSyntaxError: Couldn't find end of "
                                                          "Start Tag roto line 1, line 1, column 6"}));
  EXPECT_EQ(out[1]["total_archivos"], 2);
  EXPECT_EQ(out[1]["insertados"], 1);
  EXPECT_EQ(out[1]["errores"], 1);
  // Each batch gets its own id and row, both carrying the --batch-name given.
  EXPECT_NE(out[0]["batch_id"], out[1]["batch_id"]);

  // Progress counts across both batches, 502 files in all, not per batch.
  EXPECT_NE(r.err.find("Importando: 502/502"), std::string::npos);
  EXPECT_NE(r.err.find("Error importando f0250.xml: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error importando f9999.xml: "), std::string::npos) << r.err;

  auto docs = rows<models::CfdiDocument>();
  EXPECT_EQ(docs.size(), 500u);
  // Every stored document is tied to the owner whose id the rfc add call printed.
  for (const auto& d : docs) EXPECT_EQ(d.rfc_owner_id, rfc_id);
  auto batches = rows<models::ValidationBatch>();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].name, "Marzo");
  EXPECT_EQ(batches[1].name, "Marzo");
}

// The exit status tells whether every file was stored: 1 when any failed, even when the others were
// stored; a duplicate is no failure (the document is there, as asked).
TEST_F(CliIntake, ImportExitStatusIsOneWhenAnyFileFailed) {
  invoice("a.xml", 1);
  invoice("b.xml", 2);
  test::write_file(dir / "roto.xml", "<Comprobante");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    int insertados, duplicados, errores;
  };
  const std::vector<Case> cases = {
      {{"import", "a.xml"}, 0, 1, 0, 0},
      {{"import", "a.xml", "b.xml"}, 0, 1, 1, 0},  // a.xml is now a duplicate
      {{"import", "a.xml", "b.xml", "--replace"}, 0, 2, 0, 0},
      {{"import", "a.xml", "roto.xml"}, 1, 0, 1, 1},
      {{"import", "roto.xml", "falta.xml"}, 1, 0, 0, 2},
  };
  // Cases run in order on one database: the second sees a.xml already stored, the third replaces
  // both, the fourth finds a.xml a duplicate beside the broken file, and the fifth stores nothing.
  for (const auto& c : cases) {
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << " " << c.args.back() << r.err;
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_EQ(out[0]["insertados"], c.insertados) << r.out;
    EXPECT_EQ(out[0]["duplicados"], c.duplicados) << r.out;
    EXPECT_EQ(out[0]["errores"], c.errores) << r.out;
  }
}

// Entries named *.xml that are no regular file are failures with their reason, in parse's lines and in
// the import's result and log, not left out without a word.
TEST_F(CliIntake, XmlEntriesThatAreNoRegularFileAreReportedAsFailures) {
  invoice("lote/a.xml", 1);
  // A FIFO, a link to a device, a dangling link and a folder, all with XML names; each must be
  // reported with its reason, in name order after a.xml.
  ASSERT_EQ(::mkfifo((dir / "lote/b-tuberia.xml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir / "lote/c-dispositivo.XML");
  std::filesystem::create_symlink(dir / "no-existe.xml", dir / "lote/d-roto.xml");
  std::filesystem::create_directories(dir / "lote/e-carpeta.xml");
  std::filesystem::create_directories(dir / "lote/f-carpeta");  // no XML name: not listed

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"b-tuberia.xml", "no es un archivo regular"},
      {"c-dispositivo.XML", "no es un archivo regular"},
      {"d-roto.xml", "el archivo no existe"},
      {"e-carpeta.xml", "es una carpeta, no un archivo"},
  };

  ProcessResult parse = run({"parse", "lote"});
  EXPECT_EQ(parse.exit_code, 1);
  auto out = lines(parse.out);
  ASSERT_EQ(out.size(), 5u) << parse.out;
  EXPECT_EQ(out[0]["file"], "lote/a.xml");
  EXPECT_TRUE(out[0].contains("parsed"));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string file = "lote/" + expected[i].first;
    EXPECT_EQ(out[i + 1]["file"], file);
    EXPECT_EQ(out[i + 1]["error"], "No se pudo leer el archivo " + file + ": " + expected[i].second);
  }

  ProcessResult import = run({"import", "lote"});
  EXPECT_EQ(import.exit_code, 1);
  auto result = lines(import.out).at(0);
  // The four refused entries count in total_archivos and errores, beside the one stored file.
  EXPECT_EQ(result["total_archivos"], 5);
  EXPECT_EQ(result["insertados"], 1);
  EXPECT_EQ(result["errores"], 4);
  ASSERT_EQ(result["errores_detalle"].size(), 4u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string detail = result["errores_detalle"][i];
    // rfind at position 0 checks that each detail starts with the bare file name and a colon.
    EXPECT_EQ(detail.rfind(expected[i].first + ": ", 0), 0u) << detail;
    EXPECT_NE(detail.find(expected[i].second), std::string::npos) << detail;
    EXPECT_NE(import.err.find("Error importando " + expected[i].first + ": "), std::string::npos)
        << import.err;
  }
}

// The JSON of one file, field by field, against its reference.
TEST_F(CliIntake, ParseOfAFixedInvoiceMatchesItsGoldenJson) {
  CfdiFields s;
  s.traslados = {test::CfdiTax{}};
  s.retenciones = {test::CfdiTax{"001", "100.00", "1000.00", "Tasa", "0.100000"}};
  s.total = "1060.00";
  test::write_file(dir / "factura.xml", cfdi_xml(s));
  test::write_file(dir / "nomina.xml", cfdi_xml(CfdiFields::nomina12()));
  ProcessResult r = run({"parse", "factura.xml", "nomina.xml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole output for an invoice with a transfer tax and a withholding, plus a payroll
  // document, is compared against a stored reference file.
  EXPECT_TRUE(test::matches_golden("cfdi/parse_factura_y_nomina.jsonl", r.out));
}

TEST_F(CliIntake, ImportWithReplace) {
  invoice("a.xml", 1);
  ProcessResult first = run({"import", "a.xml"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(lines(first.out).at(0)["insertados"], 1);
  // A second import of the same file counts as a duplicate, and --replace stores it again in
  // place, still leaving one row.
  EXPECT_EQ(lines(run({"import", "a.xml"}).out).at(0)["duplicados"], 1);
  auto replaced = lines(run({"import", "a.xml", "--replace"}).out).at(0);
  EXPECT_EQ(replaced["insertados"], 1);
  EXPECT_EQ(replaced["duplicados"], 0);
  EXPECT_EQ(rows<models::CfdiDocument>().size(), 1u);
}

TEST_F(CliIntake, ImportOfAnUnknownOwnerStopsBeforeAnyBatch) {
  invoice("a.xml", 1);
  ProcessResult r = run({"import", "a.xml", "--rfc-owner", "no-existe"});
  EXPECT_EQ(r.exit_code, 1);
  // Standard error holds just this one message and no batch row exists, so the owner is checked
  // before anything is written.
  EXPECT_EQ(r.err, "RFC no encontrado: no-existe\n");
  EXPECT_TRUE(rows<models::ValidationBatch>().empty());
}

TEST_F(CliIntake, ImportOfAnEmptyFolderPrintsAnEmptyResult) {
  std::filesystem::create_directories(dir / "vacia");
  ProcessResult r = run({"import", "vacia"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 1u);
  // With no files there is no batch: batch_id is null, yet the line still prints and the exit is
  // 0.
  EXPECT_TRUE(out[0]["batch_id"].is_null());
  EXPECT_EQ(out[0]["procesados"], 0);
}

}  // namespace
}  // namespace orvanta::cli
