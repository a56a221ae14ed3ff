#include "app/core/custody/rfc_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/test_support.h"

namespace orvanta::rfc_service {
namespace {

template <class F>
std::string value_error_of(F&& f) {
  try {
    f();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(no ValueError)";
}

RfcInput input(std::string rfc, std::string tipo = "ambos") {
  RfcInput in;
  in.rfc = std::move(rfc);
  in.tipo = std::move(tipo);
  return in;
}

TEST(RfcForm, ValidityTable) {
  struct Case {
    std::optional<std::string> text;
    bool valid;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"AAA010101AAA", true, "persona moral, 12 characters"},
      {"PEPJ800101AB1", true, "persona física, 13 characters"},
      {"  pepj800101ab1\t", true, "lower case with blanks around"},
      {"\xC2\xA0PEPJ800101AB1\xE3\x80\x80", true, "no-break and ideographic spaces around"},
      {"ÑAAA800101AB1", true, "Ñ in the leading block, one character"},
      {"ñaa800101ab1", true, "ñ upper-cases to Ñ"},
      {"A&A010101AAA", true, "& in the leading block"},
      {"&&&&000000000", true, "only & and digits"},
      {"AAA010101AAÑ", false, "Ñ in the last block"},
      {"AAA010101AA&", false, "& in the last block"},
      {"AAA01010AAA", false, "11 characters"},
      {"PEPJ800101AB12", false, "14 characters"},
      {"AAAAA010101AAA", false, "five letters in the leading block"},
      {"AA1010101AAA", false, "digit in the leading block"},
      {"AA010101AAAA", false, "two letters, then digits"},
      {"AAA01A101AAA", false, "letter among the six digits"},
      {"AAA010101AA-", false, "symbol in the last block"},
      {"AAA\xD9\xA0\xD9\xA1\xD9\xA0\xD9\xA1\xD9\xA0\xD9\xA1"
       "AAA",
       false, "Arabic-Indic digits are not decimal digits here"},
      {"AAA 010101AAA", false, "blank inside"},
      {"ÁAA010101AAA", false, "accented letter other than Ñ"},
      {"AAA010101AAA\n", true, "trailing newline is white space"},
      {std::string("AAA\xFF"
                   "10101AAA"),
       false, "not UTF-8"},
      {"", false, "empty"},
      {"   ", false, "blanks only"},
      {std::nullopt, false, "absent"},
  };
  for (const auto& c : cases) EXPECT_EQ(validar_rfc(c.text), c.valid) << c.why;
}

TEST(RfcForm, NormalFormTrimsAndUpperCases) {
  EXPECT_EQ(normalizar(" \tñaa800101ab1 \n"), "ÑAA800101AB1");
  EXPECT_EQ(normalizar("\xC2\xA0"
                       "a&b010101x1y\xE2\x80\x83"),
            "A&B010101X1Y");
  EXPECT_EQ(normalizar(std::string("ab\xFF"
                                   "c")),
            std::string("AB\xFF"
                        "C"))
      << "bad bytes are kept";
}

TEST(RfcRegistry, CreateStoresTheNormalFormAndDuplicatesShowIt) {
  test::TempDatabase tdb;
  RfcInput in = input("  pepj800101ab1 ", "emisor");
  in.razon_social = "  Juan Pérez  ";
  in.regimenes = std::vector<std::string>{"612", "626"};
  models::Rfc r = crear_rfc(in);
  EXPECT_EQ(r.rfc, "PEPJ800101AB1");
  EXPECT_EQ(r.razon_social, "Juan Pérez");
  EXPECT_EQ(r.tipo, "emisor");
  EXPECT_EQ(r.regimenes(), (std::vector<std::string>{"612", "626"}));
  EXPECT_EQ(r.regimenes_json, "[\"612\", \"626\"]");
  EXPECT_TRUE(r.is_active);
  EXPECT_EQ(r.id.size(), 36u);
  EXPECT_FALSE(r.created_at.empty());

  for (std::string again : {"PEPJ800101AB1", "pepj800101ab1", "\tPepJ800101aB1  "}) {
    EXPECT_EQ(value_error_of([&] { crear_rfc(input(again)); }), "El RFC PEPJ800101AB1 ya está registrado.")
        << again;
  }
  EXPECT_EQ(count_rfcs(), 1);
}

TEST(RfcRegistry, CreateChecksFormThenDuplicateThenTipo) {
  test::TempDatabase tdb;
  crear_rfc(input("AAA010101AAA"));
  struct Case {
    RfcInput in;
    std::string message;
  };
  const std::vector<Case> cases = {
      {input(" aa1010101aaa ", "cliente"), "Formato de RFC inválido:  aa1010101aaa "},
      {input("aaa010101aaa", "cliente"), "El RFC AAA010101AAA ya está registrado."},
      {input("BBB010101BBB", "cliente"), "Tipo debe ser: emisor, receptor o ambos."},
      {input("BBB010101BBB", "Emisor"), "Tipo debe ser: emisor, receptor o ambos."},
      {input("BBB010101BBB", ""), "Tipo debe ser: emisor, receptor o ambos."},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error_of([&] { crear_rfc(c.in); }), c.message);
  EXPECT_EQ(count_rfcs(), 1) << "a refused creation wrote something";
}

TEST(RfcRegistry, CreateDefaultsForRazonSocialAndRegimenes) {
  test::TempDatabase tdb;
  models::Rfc none = crear_rfc(input("AAA010101AAA"));
  EXPECT_EQ(none.razon_social, std::nullopt);
  EXPECT_EQ(none.regimenes_json, "[]");
  EXPECT_EQ(none.tipo, "ambos");

  RfcInput empty = input("BBB010101BBB");
  empty.razon_social = "";
  empty.regimenes = std::vector<std::string>{};
  models::Rfc e = crear_rfc(empty);
  EXPECT_EQ(e.razon_social, std::nullopt);
  EXPECT_EQ(e.regimenes_json, "[]");
}

TEST(RfcRegistry, UniqueConstraintIsTheLastGuard) {
  test::TempDatabase tdb;
  crear_rfc(input("AAA010101AAA"));
  auto s = db::get_session();
  models::Rfc dup;
  dup.rfc = "AAA010101AAA";
  EXPECT_THROW(store::insert(s.db(), dup), SQLite::Exception);
}

TEST(RfcRegistry, EditRules) {
  test::TempDatabase tdb;
  RfcInput in = input("AAA010101AAA", "emisor");
  in.razon_social = "Empresa";
  in.regimenes = std::vector<std::string>{"601"};
  const std::string id = crear_rfc(in).id;

  struct Step {
    const char* what;
    RfcInput change;
    std::optional<std::string> razon_social;
    std::string tipo;
    std::string regimenes_json;
  };
  auto change = [](std::optional<std::string> razon, std::string tipo,
                   std::optional<std::vector<std::string>> regimenes) {
    RfcInput c;
    c.rfc = "ZZZ999999ZZZ";  // never read: the RFC text of a row does not change
    c.razon_social = std::move(razon);
    c.tipo = std::move(tipo);
    c.regimenes = std::move(regimenes);
    return c;
  };
  const std::vector<Step> steps = {
      {"unknown tipo is ignored, absent fields stay", change(std::nullopt, "cliente", std::nullopt),
       "Empresa", "emisor", "[\"601\"]"},
      {"razón social trimmed", change("  Empresa Nueva ", "", std::nullopt), "Empresa Nueva", "emisor",
       "[\"601\"]"},
      {"tipo changes", change(std::nullopt, "receptor", std::nullopt), "Empresa Nueva", "receptor",
       "[\"601\"]"},
      {"regimenes replaced", change(std::nullopt, "x", std::vector<std::string>{"612", "626"}),
       "Empresa Nueva", "receptor", "[\"612\", \"626\"]"},
      {"blank razón social clears it", change("   ", "ambos", std::nullopt), std::nullopt, "ambos",
       "[\"612\", \"626\"]"},
      {"empty list empties them", change(std::nullopt, "", std::vector<std::string>{}), std::nullopt, "ambos",
       "[]"},
  };
  for (const auto& s : steps) {
    models::Rfc r = actualizar_rfc(id, s.change);
    models::Rfc stored = *obtener_rfc(id);
    for (const models::Rfc* row : {&r, &stored}) {
      EXPECT_EQ(row->rfc, "AAA010101AAA") << s.what;
      EXPECT_EQ(row->razon_social, s.razon_social) << s.what;
      EXPECT_EQ(row->tipo, s.tipo) << s.what;
      EXPECT_EQ(row->regimenes_json, s.regimenes_json) << s.what;
    }
  }
}

TEST(RfcRegistry, MissingRowsAreReportedOrAbsent) {
  test::TempDatabase tdb;
  const std::string missing = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(value_error_of([&] { actualizar_rfc(missing, input("AAA010101AAA")); }), "RFC no encontrado.");
  EXPECT_EQ(value_error_of([&] { toggle_activo(missing, false); }), "RFC no encontrado.");
  EXPECT_EQ(value_error_of([&] { eliminar_rfc(missing); }), "RFC no encontrado.");
  EXPECT_EQ(obtener_rfc(missing), std::nullopt);
  EXPECT_EQ(buscar_por_rfc("AAA010101AAA"), std::nullopt);
}

TEST(RfcRegistry, LookupByTextUsesTheNormalForm) {
  test::TempDatabase tdb;
  models::Rfc r = crear_rfc(input("ÑAAA800101AB1"));
  auto found = buscar_por_rfc("  ñaaa800101ab1 ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, r.id);
  EXPECT_EQ(buscar_por_rfc("NAAA800101AB1"), std::nullopt);
}

TEST(RfcRegistry, ListIsInBinaryOrderAndCanHideInactiveRows) {
  test::TempDatabase tdb;
  std::map<std::string, std::string> ids;
  for (std::string rfc :
       {"ZZZ010101ZZZ", "ÑAA010101AAA", "AAA010101AAA", "&AB010101AAA", "BAAA010101AA1", "A&A010101AAA"}) {
    ids[rfc] = crear_rfc(input(rfc)).id;
  }
  toggle_activo(ids["AAA010101AAA"], false);
  toggle_activo(ids["ÑAA010101AAA"], false);

  auto rfcs_of = [](const std::vector<models::Rfc>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.rfc);
    return out;
  };
  EXPECT_EQ(rfcs_of(listar_rfcs()),
            (std::vector<std::string>{"&AB010101AAA", "A&A010101AAA", "AAA010101AAA", "BAAA010101AA1",
                                      "ZZZ010101ZZZ", "ÑAA010101AAA"}));
  EXPECT_EQ(rfcs_of(listar_rfcs(true)),
            (std::vector<std::string>{"&AB010101AAA", "A&A010101AAA", "BAAA010101AA1", "ZZZ010101ZZZ"}));
  EXPECT_EQ(count_rfcs(), 6) << "inactive rows count too";

  toggle_activo(ids["AAA010101AAA"], true);
  EXPECT_TRUE(obtener_rfc(ids["AAA010101AAA"])->is_active);
  EXPECT_EQ(listar_rfcs(true).size(), 5u);
}

TEST(RfcRegistry, DeleteTakesTheEfirmaAndCoefficientsAndLeavesDocumentsWithoutOwner) {
  test::TempDatabase tdb;
  const std::string id = crear_rfc(input("AAA010101AAA")).id;
  const std::string other = crear_rfc(input("BBB010101BBB")).id;
  {
    auto s = db::get_session();
    for (const std::string& owner : {id, other}) {
      models::Fiel f;
      f.rfc_id = owner;
      f.cert_b64 = "MII=";
      f.encrypted_key = models::Bytes(80, 1);
      store::insert(s.db(), f);
      models::RfcCoeficiente c;
      c.rfc_id = owner;
      c.anio = 2024;
      c.mes = 1;
      c.coeficiente = "0.1234";
      store::insert(s.db(), c);
      models::BankAccount a;
      a.rfc_id = owner;
      a.name = "Cuenta " + owner;
      store::insert(s.db(), a);
    }
    models::CfdiDocument d;
    d.rfc_owner_id = id;
    d.uuid_cfdi = "11111111-2222-3333-4444-555555555555";
    d.rfc_emisor = "AAA010101AAA";
    d.rfc_receptor = "XAXX010101000";
    store::insert(s.db(), d);
    s.commit();
  }

  eliminar_rfc(id);

  auto s = db::get_session();
  auto count = [&](const char* sql, const std::string& rfc_id) {
    SQLite::Statement st(s.db(), sql);
    st.bind(1, rfc_id);
    st.executeStep();
    return st.getColumn(0).getInt();
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM rfcs WHERE id = ?", id), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fiel WHERE rfc_id = ?", id), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rfc_coeficientes WHERE rfc_id = ?", id), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_accounts WHERE rfc_id = ?", id), 0);
  for (const char* sql : {"SELECT COUNT(*) FROM fiel WHERE rfc_id = ?",
                          "SELECT COUNT(*) FROM rfc_coeficientes WHERE rfc_id = ?",
                          "SELECT COUNT(*) FROM bank_accounts WHERE rfc_id = ?"}) {
    EXPECT_EQ(count(sql, other), 1) << "another RFC's rows went too: " << sql;
  }
  auto docs = store::select<models::CfdiDocument>(s.db(), "WHERE uuid_cfdi = ?",
                                                  std::string("11111111-2222-3333-4444-555555555555"));
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].rfc_owner_id, std::nullopt);
}

}  // namespace
}  // namespace orvanta::rfc_service

namespace orvanta::rfc_service {
namespace {

// Writers that read before they write (the duplicate check) must wait for each other, not fail.
TEST(RfcRegistry, ConcurrentCreatesFromSeveralThreadsAllLand) {
  test::TempDatabase tdb;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 26; ++i) {
        RfcInput in;
        char rfc[16];
        std::snprintf(rfc, sizeof rfc, "AB%c%c010101AAA", 'A' + t, 'A' + i);
        in.rfc = rfc;
        try {
          crear_rfc(in);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(count_rfcs(), 104);
}

}  // namespace
}  // namespace orvanta::rfc_service
