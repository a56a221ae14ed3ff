/*
 * Checks the SQL schema and the record mappings in store against each other. The Schema fixture
 * gives every test a fresh TempDatabase plus static helpers that run SQL in throwaway Sessions,
 * and the row helpers build INSERT text by concatenation, so arguments meant as SQL literals must
 * carry their own quotes or be NULL. Tests cover CHECK lists, UNIQUE keys, what deletes cascade or
 * clear, round trips through store::insert, get and update, a column-by-column match of every
 * mapping in MappedRecords with its table, the upgrade of older files by init_db, and the JSON and
 * identifier helpers on the models.
 */
#include "app/core/data/models.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <regex>
#include <tuple>
#include <type_traits>
#include <variant>

#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/test_support.h"

namespace orvanta::models {
namespace {

using db::Session;

class Schema : public ::testing::Test {
 protected:
  // Each test gets its own temporary database, which every get_session in the helpers then opens.
  test::TempDatabase tdb_;

  // Runs one statement in its own unit of work; true when SQLite accepted it.
  static bool accepted(const std::string& sql) {
    Session s = db::get_session();
    try {
      s.db().exec(sql);
      s.commit();
      return true;
    } catch (const SQLite::Exception&) {
      return false;
    }
  }
  // Returns the exception text, or an empty string when the statement ran; it never commits, so a
  // statement that succeeds is rolled back when s goes out of scope.
  static std::string constraint_error(const std::string& sql) {
    Session s = db::get_session();
    try {
      s.db().exec(sql);
    } catch (const SQLite::Exception& e) {
      return e.what();
    }
    return "";
  }
  // table is spliced into the SQL text, so only fixed table names are passed.
  static long long count(const std::string& table) {
    Session s = db::get_session();
    return s.db().execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
  }
  static void exec(const std::string& sql) {
    Session s = db::get_session();
    s.db().exec(sql);
    s.commit();
  }
};

// Timestamp literal with its quotes included, spliced into rows as is.
const char* kNow = "'2024-01-01T00:00:00+00:00'";

std::string rfc_row(const std::string& id, const std::string& rfc, const std::string& tipo = "ambos") {
  return "INSERT INTO rfcs (id, rfc, tipo, regimenes_json, is_active, created_at) VALUES ('" + id + "', '" +
         rfc + "', '" + tipo + "', '[]', 1, " + kNow + ")";
}
// owner and batch are raw SQL: pass "NULL" or a quoted id such as "'r1'"; the other arguments are
// quoted here.
std::string doc_row(const std::string& id, const std::string& uuid, const std::string& status = "pending",
                    const std::string& semaforo = "pendiente", const std::string& owner = "NULL",
                    const std::string& batch = "NULL") {
  return "INSERT INTO cfdi_documents (id, rfc_owner_id, batch_id, uuid_cfdi, rfc_emisor, rfc_receptor, "
         "impuestos_json, status, semaforo, created_at, updated_at) VALUES ('" +
         id + "', " + owner + ", " + batch + ", '" + uuid + "', 'E', 'R', '{}', '" + status + "', '" +
         semaforo + "', " + kNow + ", " + kNow + ")";
}
// rfc_id and number are raw SQL as well, so NULL can be given for either; currency is quoted here.
std::string account_row(const std::string& id, const std::string& rfc_id, const std::string& number,
                        const std::string& currency = "MXN") {
  return "INSERT INTO bank_accounts (id, rfc_id, name, account_number, currency, opening_balance, is_active, "
         "created_at, updated_at) VALUES ('" +
         id + "', " + rfc_id + ", 'Cuenta', " + number + ", '" + currency + "', '0', 1, " + kNow + ", " +
         kNow + ")";
}
// account is quoted here, unlike the id arguments of account_row.
std::string movement_row(const std::string& id, const std::string& account, const std::string& type = "debit",
                         const std::string& status = "unreconciled") {
  return "INSERT INTO bank_movements (id, bank_account_id, date, amount, type, currency, "
         "reconciliation_status, "
         "created_at) VALUES ('" +
         id + "', '" + account + "', '2024-01-05', '10.0', '" + type + "', 'MXN', '" + status + "', " + kNow +
         ")";
}
std::string match_row(const std::string& id, const std::string& mov, const std::string& doc,
                      const std::string& type = "auto") {
  return "INSERT INTO reconciliation_matches (id, bank_movement_id, cfdi_document_id, amount_matched, "
         "match_type, "
         "created_at) VALUES ('" +
         id + "', '" + mov + "', '" + doc + "', '10.0', '" + type + "', " + kNow + ")";
}

TEST_F(Schema, CheckConstraintsRefuseValuesOutsideTheirLists) {
  // r1 and a1 exist first, so the movement and period cases can fail only on their CHECK, not for
  // want of a parent row.
  exec(rfc_row("r1", "AAA010101AAA"));
  exec(account_row("a1", "'r1'", "'1'"));
  struct Case {
    std::string sql;
    const char* constraint;
  } cases[] = {
      {"INSERT INTO users (id, username, password_hash, full_name, role, is_active, must_change_password, "
       "created_at, updated_at) VALUES ('u', 'x', 'h', 'X', 'root', 1, 0, 'n', 'n')",
       "ck_users_role"},
      {rfc_row("r2", "BBB010101BBB", "ninguno"), "ck_rfcs_tipo"},
      {"INSERT INTO validation_batches (id, total_documents, processed_documents, success_count, "
       "error_count, "
       "status, created_at) VALUES ('b', 0, 0, 0, 0, 'done', 'n')",
       "ck_batches_status"},
      {doc_row("d1", "U1", "validating"), "ck_cfdi_status"},
      {doc_row("d2", "U2", "pending", "azul"), "ck_cfdi_semaforo"},
      {account_row("a2", "NULL", "'2'", "EUR"), "ck_bank_currency"},
      {movement_row("m1", "a1", "cargo"), "ck_bank_mov_type"},
      {movement_row("m2", "a1", "debit", "done"), "ck_bank_mov_status"},
      {"INSERT INTO reconciliation_periods (id, bank_account_id, period_start, period_end, opening_balance, "
       "total_debits, total_credits, reconciled_amount, unreconciled_amount, status, created_at, updated_at) "
       "VALUES ('p', 'a1', '2024-01-01', '2024-01-31', '0', '0', '0', '0', '0', 'half', 'n', 'n')",
       "ck_period_status"},
  };
  for (const auto& c : cases) {
    std::string err = constraint_error(c.sql);
    // SQLite's CHECK error text names the failing constraint, so the test looks for that name
    // anywhere in the message.
    EXPECT_NE(err.find(c.constraint), std::string::npos) << c.constraint << " got: " << err;
  }
  // Each list's own values are accepted.
  EXPECT_TRUE(accepted(doc_row("d3", "U3", "error", "gris")));
  EXPECT_TRUE(accepted(movement_row("m3", "a1", "credit", "partially_reconciled")));
}

TEST_F(Schema, UniqueConstraints) {
  // One row is inserted for each UNIQUE key; each case below then repeats a key with other columns
  // changed.
  exec(rfc_row("r1", "AAA010101AAA"));
  exec(rfc_row("r2", "BBB010101BBB"));
  exec(doc_row("d1", "UUID-1"));
  exec(account_row("a1", "'r1'", "'123'"));
  exec(movement_row("m1", "a1"));
  exec(match_row("x1", "m1", "d1"));
  exec(
      "INSERT INTO fiel (id, rfc_id, cert_b64, encrypted_key, is_active, created_at, updated_at) "
      "VALUES ('f1', 'r1', 'c', x'01', 1, 'n', 'n')");
  exec(
      "INSERT INTO rfc_coeficientes (id, rfc_id, anio, mes, coeficiente) VALUES ('c1', 'r1', 2024, 1, "
      "'0.1')");
  exec(
      "INSERT INTO pagos_relaciones (id, uuid_factura, monto_pagado, num_parcialidad, created_at) "
      "VALUES ('p1', 'F1', '1', '1', 'n')");
  exec(
      "INSERT INTO diot_clasificacion (id, rfc_receptor, rfc_emisor, tipo_operacion, created_at) "
      "VALUES ('o1', 'R', 'E', '85', 'n')");
  exec(
      "INSERT INTO movement_classifications (id, name, is_deductible, is_active, sort_order, created_at, "
      "updated_at) VALUES ('k1', 'Nómina', 1, 1, 0, 'n', 'n')");
  exec(
      "INSERT INTO petty_cash_assignments (id, cfdi_document_id, amount, created_at) VALUES ('pc1', 'd1', "
      "'1', 'n')");
  exec(
      "INSERT INTO users (id, username, password_hash, full_name, role, is_active, must_change_password, "
      "created_at, updated_at) VALUES ('u1', 'ana', 'h', 'Ana', 'operador', 1, 0, 'n', 'n')");
  struct Case {
    std::string sql;
    const char* what;
  } cases[] = {
      {rfc_row("r3", "AAA010101AAA"), "rfcs.rfc"},
      {doc_row("d2", "UUID-1"), "cfdi_documents.uuid_cfdi"},
      {"INSERT INTO fiel (id, rfc_id, cert_b64, encrypted_key, is_active, created_at, updated_at) "
       "VALUES ('f2', 'r1', 'c', x'01', 1, 'n', 'n')",
       "fiel.rfc_id"},
      {"INSERT INTO rfc_coeficientes (id, rfc_id, anio, mes, coeficiente) VALUES ('c2', 'r1', 2024, 1, "
       "'0.2')",
       "rfc_coeficientes.rfc_id"},
      {"INSERT INTO pagos_relaciones (id, uuid_factura, monto_pagado, num_parcialidad, created_at) "
       "VALUES ('p2', 'F1', '2', '1', 'n')",
       "pagos_relaciones.uuid_factura"},
      {"INSERT INTO diot_clasificacion (id, rfc_receptor, rfc_emisor, tipo_operacion, created_at) "
       "VALUES ('o2', 'R', 'E', '03', 'n')",
       "diot_clasificacion.rfc_receptor"},
      {account_row("a2", "'r2'", "'123'"), "bank_accounts.account_number"},
      {match_row("x2", "m1", "d1", "manual"), "reconciliation_matches.bank_movement_id"},
      {"INSERT INTO movement_classifications (id, name, is_deductible, is_active, sort_order, created_at, "
       "updated_at) VALUES ('k2', 'Nómina', 1, 1, 1, 'n', 'n')",
       "movement_classifications.name"},
      {"INSERT INTO petty_cash_assignments (id, cfdi_document_id, amount, created_at) VALUES ('pc2', 'd1', "
       "'2', 'n')",
       "petty_cash_assignments.cfdi_document_id"},
      {"INSERT INTO users (id, username, password_hash, full_name, role, is_active, must_change_password, "
       "created_at, updated_at) VALUES ('u2', 'ana', 'h', 'Ana B', 'operador', 1, 0, 'n', 'n')",
       "users.username"},
  };
  for (const auto& c : cases) {
    std::string err = constraint_error(c.sql);
    // find matches a prefix, so for a key over several columns, whose message lists every column,
    // naming the first is enough; rfc_coeficientes repeats rfc, year and month with a new
    // coefficient.
    EXPECT_NE(err.find("UNIQUE constraint failed: " + std::string(c.what)), std::string::npos)
        << c.what << " got: " << err;
  }
  // A different instalment, and several accounts without number, are fine.
  EXPECT_TRUE(
      accepted("INSERT INTO pagos_relaciones (id, uuid_factura, monto_pagado, num_parcialidad, created_at) "
               "VALUES ('p3', 'F1', '2', '2', 'n')"));
  // Two rows with a NULL account number do not clash, since SQLite treats NULLs in a UNIQUE column
  // as distinct.
  EXPECT_TRUE(accepted(account_row("a3", "NULL", "NULL")));
  EXPECT_TRUE(accepted(account_row("a4", "NULL", "NULL")));
}

TEST_F(Schema, UuidsDifferingOnlyInLetterCaseAreTwoRows) {
  // The two UUIDs differ only in letter case and both are accepted, so the uniqueness of uuid_cfdi
  // is case sensitive.
  EXPECT_TRUE(accepted(doc_row("d1", "6f1b2c3d-0000-4000-8000-00000000abcd")));
  EXPECT_TRUE(accepted(doc_row("d2", "6F1B2C3D-0000-4000-8000-00000000ABCD")));
  EXPECT_EQ(count("cfdi_documents"), 2);
}

TEST_F(Schema, DeletingAnRfcCascadesAndReleasesItsDocuments) {
  // Gives r1 a row of every dependent kind; after the delete, every table in the loop must be
  // empty, including bank_uploads, movements, matches and periods reached through bank_accounts.
  exec(rfc_row("r1", "AAA010101AAA"));
  exec(
      "INSERT INTO fiel (id, rfc_id, cert_b64, encrypted_key, is_active, created_at, updated_at) "
      "VALUES ('f1', 'r1', 'c', x'01', 1, 'n', 'n')");
  exec(
      "INSERT INTO rfc_coeficientes (id, rfc_id, anio, mes, coeficiente) VALUES ('c1', 'r1', 2024, 1, "
      "'0.1')");
  exec(
      "INSERT INTO validation_batches (id, total_documents, processed_documents, success_count, error_count, "
      "status, created_at) VALUES ('b1', 1, 0, 0, 0, 'pending', 'n')");
  exec(doc_row("d1", "U1", "pending", "pendiente", "'r1'", "'b1'"));
  exec(account_row("a1", "'r1'", "'1'"));
  exec(
      "INSERT INTO bank_uploads (id, bank_account_id, status, row_count, parsed_count, error_count, "
      "error_details, "
      "column_mapping, created_at) VALUES ('up1', 'a1', 'completed', 1, 1, 0, '[]', '{}', 'n')");
  exec(movement_row("m1", "a1"));
  exec(match_row("x1", "m1", "d1"));
  exec(
      "INSERT INTO reconciliation_periods (id, bank_account_id, period_start, period_end, opening_balance, "
      "total_debits, total_credits, reconciled_amount, unreconciled_amount, status, created_at, updated_at) "
      "VALUES ('p', 'a1', '2024-01-01', '2024-01-31', '0', '0', '0', '0', '0', 'open', 'n', 'n')");

  exec("DELETE FROM rfcs WHERE id = 'r1'");
  for (const char* t : {"fiel", "rfc_coeficientes", "bank_accounts", "bank_uploads", "bank_movements",
                        "reconciliation_matches", "reconciliation_periods"}) {
    EXPECT_EQ(count(t), 0) << t;
  }
  Session s = db::get_session();
  auto doc = store::get<CfdiDocument>(s.db(), "d1");
  ASSERT_TRUE(doc);
  // The document survives with rfc_owner_id cleared, while batch_id, which points at a batch,
  // stays as it was.
  EXPECT_FALSE(doc->rfc_owner_id);
  EXPECT_EQ(doc->batch_id, "b1");
}

TEST_F(Schema, DeletionRulesOfBatchesDocumentsUploadsAndClassifications) {
  exec(
      "INSERT INTO validation_batches (id, total_documents, processed_documents, success_count, error_count, "
      "status, created_at) VALUES ('b1', 1, 0, 0, 0, 'pending', 'n')");
  exec(doc_row("d1", "U1", "pending", "pendiente", "NULL", "'b1'"));
  // d2 has a payment relation naming its uuid U2, a match and a petty cash assignment; d1 belongs
  // to batch b1.
  exec(doc_row("d2", "U2"));
  exec(
      "INSERT INTO pagos_relaciones (id, uuid_factura, uuid_pago, monto_pagado, num_parcialidad, created_at) "
      "VALUES ('p1', 'U2', 'U1', '1', '1', 'n')");
  exec(account_row("a1", "NULL", "'1'"));
  exec(
      "INSERT INTO bank_uploads (id, bank_account_id, status, row_count, parsed_count, error_count, "
      "error_details, "
      "column_mapping, created_at) VALUES ('up1', 'a1', 'completed', 1, 1, 0, '[]', '{}', 'n')");
  exec(
      "INSERT INTO movement_classifications (id, name, is_deductible, is_active, sort_order, created_at, "
      "updated_at) VALUES ('k1', 'Renta', 1, 1, 0, 'n', 'n')");
  exec(
      "INSERT INTO bank_movements (id, bank_account_id, upload_batch_id, date, amount, type, currency, "
      "reconciliation_status, classification_id, created_at) VALUES ('m1', 'a1', 'up1', '2024-01-05', "
      "'10.0', "
      "'debit', 'MXN', 'reconciled', 'k1', 'n')");
  exec(match_row("x1", "m1", "d2"));
  exec(
      "INSERT INTO petty_cash_assignments (id, cfdi_document_id, amount, created_at) VALUES ('pc1', 'd2', "
      "'1', 'n')");

  // Deleting b1 clears d1's batch_id; deleting d2 removes its match and assignment but keeps the
  // payment relation; deleting the upload and the classification clear the movement's links and
  // leave its status alone.
  exec("DELETE FROM validation_batches WHERE id = 'b1'");
  exec("DELETE FROM cfdi_documents WHERE id = 'd2'");
  exec("DELETE FROM bank_uploads WHERE id = 'up1'");
  exec("DELETE FROM movement_classifications WHERE id = 'k1'");

  Session s = db::get_session();
  auto d1 = store::get<CfdiDocument>(s.db(), "d1");
  ASSERT_TRUE(d1);
  EXPECT_FALSE(d1->batch_id);
  EXPECT_EQ(count("reconciliation_matches"), 0);
  EXPECT_EQ(count("petty_cash_assignments"), 0);
  EXPECT_EQ(count("pagos_relaciones"), 1);
  auto m1 = store::get<BankMovement>(s.db(), "m1");
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->reconciliation_status, "reconciled");
  EXPECT_FALSE(m1->upload_batch_id);
  EXPECT_FALSE(m1->classification_id);
}

TEST_F(Schema, DeletingAMovementRemovesItsMatches) {
  exec(doc_row("d1", "U1"));
  exec(account_row("a1", "NULL", "'1'"));
  exec(movement_row("m1", "a1"));
  exec(match_row("x1", "m1", "d1"));
  exec("DELETE FROM bank_movements WHERE id = 'm1'");
  EXPECT_EQ(count("reconciliation_matches"), 0);
  // The match goes with the movement, while the document it named stays.
  EXPECT_EQ(count("cfdi_documents"), 1);
}

TEST_F(Schema, RecordsRoundTripThroughTheStore) {
  Session s = db::get_session();
  Rfc r;
  r.rfc = "AAA010101AAA";
  // set_regimenes stores the list as JSON text in regimenes_json.
  r.set_regimenes({"601", "626"});
  store::insert(s.db(), r);
  Fiel f;
  // r.id is read after the insert and used as the parent link of the Fiel.
  f.rfc_id = r.id;
  f.cert_b64 = "MIIB";
  f.encrypted_key = {0, 1, 2, 255, 0};
  store::insert(s.db(), f);
  CfdiDocument d;
  d.uuid_cfdi = "U1";
  d.rfc_emisor = "E";
  d.rfc_receptor = "R";
  d.file_size_bytes = 1234;
  d.set_impuestos(json::Json{{"total_traslados", 16.0}, {"nombre", "Pérez"}});
  store::insert(s.db(), d);
  s.commit();

  auto f2 = store::get<Fiel>(s.db(), f.id);
  ASSERT_TRUE(f2);
  EXPECT_EQ(f2->encrypted_key, f.encrypted_key);
  // On insert, created_at and updated_at get the same value.
  EXPECT_EQ(f2->created_at, f2->updated_at);
  auto r2 = store::get<Rfc>(s.db(), r.id);
  EXPECT_EQ(r2->regimenes_json, "[\"601\", \"626\"]");
  auto d2 = store::get<CfdiDocument>(s.db(), d.id);
  EXPECT_EQ(d2->impuestos_json, "{\"total_traslados\": 16.0, \"nombre\": \"P\\u00e9rez\"}");
  EXPECT_EQ(d2->file_size_bytes, 1234);
  // A total never set comes back absent, and status and semaforo come back with their defaults.
  EXPECT_FALSE(d2->total);
  EXPECT_EQ(d2->status, "pending");
  EXPECT_EQ(d2->semaforo, "pendiente");

  std::string before = d2->updated_at;
  d2->status = "validated";
  // update refreshes updated_at, which may not go back (compared as text), and keeps created_at.
  store::update(s.db(), *d2);
  s.commit();
  auto d3 = store::get<CfdiDocument>(s.db(), d.id);
  EXPECT_EQ(d3->status, "validated");
  EXPECT_GE(d3->updated_at, before);
  EXPECT_EQ(d3->created_at, d2->created_at);
}

// Every record with a mapping, parents before the records that point at them.
using MappedRecords =
    std::tuple<Organization, User, Rfc, Fiel, RfcCoeficiente, ValidationBatch, CfdiDocument, PagoRelacion,
               DiotClasificacion, BankAccount, BankUpload, MovementClassification, BankMovement,
               ReconciliationMatch, PettyCashAssignment, ReconciliationPeriod, SatSolicitud>;

// Calls f once with a default-constructed value of each type in MappedRecords; the comma fold runs
// left to right, so parents are handled before their children.
template <class F>
void for_each_record(F&& f) {
  std::apply([&](auto... recs) { (f(recs), ...); }, MappedRecords{});
}

TEST_F(Schema, EveryMappingListsItsTableColumnsInOrder) {
  Session s = db::get_session();
  for_each_record([&](auto rec) {
    using T = decltype(rec);
    std::vector<std::string> in_schema;
    SQLite::Statement st(s.db(), "SELECT name FROM pragma_table_info(?) ORDER BY cid");
    st.bind(1, store::Table<T>::name);
    while (st.executeStep()) in_schema.push_back(st.getColumn(0).getString());
    std::vector<std::string> mapped;
    for (const auto& c : store::Table<T>::columns()) mapped.push_back(c.name);
    EXPECT_EQ(mapped, in_schema) << store::Table<T>::name;
  });
}

// A value for every field that differs from the record's default and from the other fields: a mapping
// that reads or writes the wrong member shows.
template <class T>
void fill_every_field(T& rec, int seed) {
  // i starts at the seed and steps by one per column; with seeds 100 apart, as the caller uses,
  // records share no values unless a table has 100 columns or more.
  int i = seed;
  for (const auto& c : store::Table<T>::columns()) {
    ++i;
    // c.field holds a member pointer; visiting it lets each branch pick its value by member type.
    // Text and Int, which the later test clears with reset(), get the same values as std::string
    // and std::int64_t.
    std::visit(
        [&](auto member) {
          using M = std::remove_cvref_t<decltype(rec.*member)>;
          M& v = rec.*member;
          if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, Text>) {
            // A record seeded 100 gets "<column>-103-ñ" in its third column; the ñ checks that
            // non-ASCII text survives.
            v = std::string(c.name) + "-" + std::to_string(i) + "-ñ";
          } else if constexpr (std::is_same_v<M, std::int64_t> || std::is_same_v<M, Int>) {
            v = 1000 + i;
          } else if constexpr (std::is_same_v<M, bool>) {
            // Flipping the current value is the only way to be sure a bool differs from its
            // default.
            v = !v;
          } else {
            // Every other member type is filled as Bytes; the leading and trailing zero bytes
            // check that zeros are neither cut nor lost.
            v = Bytes{0, static_cast<std::uint8_t>(i), 255, 0};
          }
        },
        c.field);
  }
}

// Ids of parent rows already inserted, filled in by remember as for_each_record walks the types in
// order.
struct Parents {
  std::string rfc, batch, doc, account, upload, classification, movement;
};

// The fields that point at other rows or that the schema limits to a list, set to allowed values other
// than the defaults where the list has one.
void fix(Organization&, const Parents&) {}
void fix(User& r, const Parents&) { r.role = "visualizador"; }
void fix(Rfc& r, const Parents&) { r.tipo = "emisor"; }
void fix(Fiel& r, const Parents& p) { r.rfc_id = p.rfc; }
void fix(RfcCoeficiente& r, const Parents& p) { r.rfc_id = p.rfc; }
void fix(ValidationBatch& r, const Parents&) { r.status = "partial"; }
void fix(CfdiDocument& r, const Parents& p) {
  r.rfc_owner_id = p.rfc;
  r.batch_id = p.batch;
  r.status = "validated";
  r.semaforo = "amarillo";
}
void fix(PagoRelacion&, const Parents&) {}
void fix(DiotClasificacion&, const Parents&) {}
void fix(BankAccount& r, const Parents& p) {
  r.rfc_id = p.rfc;
  r.currency = "USD";
}
void fix(BankUpload& r, const Parents& p) { r.bank_account_id = p.account; }
void fix(MovementClassification&, const Parents&) {}
void fix(BankMovement& r, const Parents& p) {
  r.bank_account_id = p.account;
  r.upload_batch_id = p.upload;
  r.classification_id = p.classification;
  r.type = "credit";
  r.currency = "USD";
  r.reconciliation_status = "partially_reconciled";
}
void fix(ReconciliationMatch& r, const Parents& p) {
  r.bank_movement_id = p.movement;
  r.cfdi_document_id = p.doc;
  r.match_type = "manual";
}
void fix(PettyCashAssignment& r, const Parents& p) { r.cfdi_document_id = p.doc; }
void fix(ReconciliationPeriod& r, const Parents& p) {
  r.bank_account_id = p.account;
  r.status = "closed";
}
void fix(SatSolicitud& r, const Parents&) { r.estado = "vencida"; }

// Only types that other records point at keep their id; the template overload below takes all
// other types.
void remember(const Rfc& r, Parents& p) { p.rfc = r.id; }
void remember(const ValidationBatch& r, Parents& p) { p.batch = r.id; }
void remember(const CfdiDocument& r, Parents& p) { p.doc = r.id; }
void remember(const BankAccount& r, Parents& p) { p.account = r.id; }
void remember(const BankUpload& r, Parents& p) { p.upload = r.id; }
void remember(const MovementClassification& r, Parents& p) { p.classification = r.id; }
void remember(const BankMovement& r, Parents& p) { p.movement = r.id; }
// Less specialized than the overloads above, so it is chosen only for types that have none of its
// own.
template <class T>
void remember(const T&, Parents&) {}

TEST_F(Schema, EveryRecordComesBackFieldByField) {
  // All inserts share one Session and are committed once at the end.
  Session s = db::get_session();
  Parents parents;
  int seed = 0;
  for_each_record([&](auto rec) {
    using T = decltype(rec);
    const std::string table = store::Table<T>::name;
    fill_every_field(rec, seed += 100);
    fix(rec, parents);
    // A copy of the values as sent, compared later with what get returns.
    const T written = rec;
    ASSERT_NO_THROW(store::insert(s.db(), rec)) << table;
    // Called after the insert so the id recorded is the one that was stored.
    remember(rec, parents);
    auto back = store::get<T>(s.db(), rec.id);
    ASSERT_TRUE(back) << table;
    for (const auto& c : store::Table<T>::columns()) {
      std::visit(
          [&](auto member) { EXPECT_TRUE(written.*member == (*back).*member) << table << "." << c.name; },
          c.field);
    }
    // NULL in every optional column comes back as absent, not as an empty value.
    T empty = written;
    // A new id so the second row does not clash on the primary key.
    empty.id = models::new_uuid();
    for (const auto& c : store::Table<T>::columns()) {
      std::visit(
          [&](auto member) {
            using M = std::remove_cvref_t<decltype(empty.*member)>;
            if constexpr (std::is_same_v<M, Text> || std::is_same_v<M, Int>) {
              // Columns that point at other rows or are unique keep their values.
              if (std::string(c.name).find("_id") == std::string::npos) (empty.*member).reset();
            }
          },
          c.field);
    }
    // Required unique columns get a suffix so the second row does not clash with the first.
    if constexpr (std::is_same_v<T, User>) empty.username += "-2";
    if constexpr (std::is_same_v<T, Rfc>) empty.rfc += "-2";
    // One e.firma per RFC, one match per movement and document, one assignment per document.
    if constexpr (std::is_same_v<T, Fiel> || std::is_same_v<T, ReconciliationMatch> ||
                  std::is_same_v<T, PettyCashAssignment>)
      return;
    // mes came from fill_every_field as 1000 plus an index; adding 1 moves the second coefficient
    // to another month of the same rfc and year.
    if constexpr (std::is_same_v<T, RfcCoeficiente>) empty.mes += 1;
    if constexpr (std::is_same_v<T, CfdiDocument>) empty.uuid_cfdi += "-2";
    if constexpr (std::is_same_v<T, PagoRelacion>) empty.num_parcialidad += "-2";
    if constexpr (std::is_same_v<T, DiotClasificacion>) empty.rfc_emisor += "-2";
    // Set absent instead of changed, which makes the column NULL as in the two-NULL account case
    // above.
    if constexpr (std::is_same_v<T, BankAccount>) empty.account_number = std::nullopt;
    if constexpr (std::is_same_v<T, BankUpload>) empty.file_hash = std::nullopt;
    if constexpr (std::is_same_v<T, MovementClassification>) empty.name += "-2";
    if constexpr (std::is_same_v<T, ReconciliationPeriod>) empty.period_start += "-2";
    // The second row checks that NULL in each cleared column comes back absent, not as an empty
    // value.
    ASSERT_NO_THROW(store::insert(s.db(), empty)) << table;
    auto back_empty = store::get<T>(s.db(), empty.id);
    ASSERT_TRUE(back_empty) << table;
    for (const auto& c : store::Table<T>::columns()) {
      std::visit(
          [&](auto member) { EXPECT_TRUE(empty.*member == (*back_empty).*member) << table << "." << c.name; },
          c.field);
    }
  });
  s.commit();
}

TEST_F(Schema, AFileFromBeforeTheBatchMessageGetsItsColumn) {
  {
    Session s = db::get_session(db::Intent::Write);
    // Drops the column so the file looks older; init_db must add it back, which storing and
    // reading a message then shows.
    s.db().exec("ALTER TABLE validation_batches DROP COLUMN error_message");
    test::como_archivo_sin_versiones(s.db());
    s.commit();
  }
  db::init_db();
  Session s = db::get_session();
  ValidationBatch b;
  b.error_message = "Importación interrumpida";
  store::insert(s.db(), b);
  EXPECT_EQ(store::get<ValidationBatch>(s.db(), b.id)->error_message, "Importación interrumpida");
}

TEST_F(Schema, AFileFromBeforeTheDownloadRequestsGetsTheirTableAndAnRfcLeavesItsHistory) {
  {
    Session s = db::get_session(db::Intent::Write);
    test::como_archivo_sin_versiones(s.db());
    // After test::como_archivo_sin_versiones the table is dropped; init_db must recreate it before
    // the request below is stored.
    s.db().exec("DROP TABLE sat_solicitudes");
    s.commit();
  }
  db::init_db();
  exec(rfc_row("r1", "AAA010101AAA"));
  Session s = db::get_session(db::Intent::Write);
  SatSolicitud q;
  q.id = "ID-1";
  q.rfc_id = "r1";
  q.rfc = "AAA010101AAA";
  q.tipo = "emitidos";
  q.paquetes_json = R"(["P1", 2, "P2"])";
  store::insert(s.db(), q);
  // The delete and the insert share one transaction, and rfc_id must still read r1 after it, so
  // the rfc's delete neither removes nor clears the request.
  s.db().exec("DELETE FROM rfcs WHERE id = 'r1'");
  s.commit();
  auto back = store::get<SatSolicitud>(s.db(), "ID-1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rfc_id, "r1");
  // paquetes() keeps only the string entries, so the number 2 is dropped.
  EXPECT_EQ(back->paquetes(), (std::vector<std::string>{"P1", "P2"}));
  // descargados() reads as empty when nothing was ever stored for it.
  EXPECT_TRUE(back->descargados().empty());
  s.commit();
  // estado is limited to a list of values, so the schema refuses 'otro'.
  EXPECT_FALSE(accepted("UPDATE sat_solicitudes SET estado = 'otro'"));
}

TEST(Accessors, BadJsonReadsAsEmpty) {
  Rfc r;
  // Empty text, text that does not parse, and JSON of the wrong kind all read as an empty list;
  // the setter writes "[]" for an empty one.
  for (const char* text : {"", "not json", "{\"a\": 1}", "[1, "}) {
    r.regimenes_json = text;
    EXPECT_TRUE(r.regimenes().empty()) << text;
  }
  r.set_regimenes({});
  EXPECT_EQ(r.regimenes_json, "[]");
  CfdiDocument d;
  // impuestos() returns an empty object for bad text, for arrays and for plain numbers alike, so
  // callers always get an object.
  for (const char* text : {"", "{{", "[1, 2]", "3"}) {
    d.impuestos_json = text;
    EXPECT_TRUE(d.impuestos().empty()) << text;
    EXPECT_TRUE(d.impuestos().is_object()) << text;
  }
  d.set_impuestos(json::Json::object());
  EXPECT_EQ(d.impuestos_json, "{}");
}

TEST(Identifiers, UuidAndTimestampForms) {
  // A version 4 UUID in lowercase: the third group starts with 4 and the fourth with 8, 9, a or b.
  std::regex uuid(R"(^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$)");
  EXPECT_TRUE(std::regex_match(new_uuid(), uuid));
  EXPECT_NE(new_uuid(), new_uuid());
  // UTC timestamp with seconds, an optional six-digit fraction and a +00:00 offset.
  std::regex ts(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00$)");
  std::string a = now_utc();
  EXPECT_TRUE(std::regex_match(a, ts)) << a;
}

}  // namespace
}  // namespace orvanta::models
