// What deleting an RFC takes and leaves, counted before the delete, against what the delete then does.
#include "app/core/custody/rfc_consultas.h"

#include <gtest/gtest.h>

#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/test_support.h"
#include "tests/support/uuid.h"

namespace orvanta::rfc_consultas {
namespace {

std::string registrar(const std::string& rfc) {
  rfc_service::RfcInput in;
  in.rfc = rfc;
  return rfc_service::crear_rfc(in).id;
}

template <class T>
void guardar(T fila) {
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), fila); });
}

void documento(int n, const std::string& owner) {
  models::CfdiDocument d;
  d.uuid_cfdi = test::numbered_uuid(n);
  d.rfc_emisor = "AAA010101AAA";
  d.rfc_receptor = "BBB010101BBB";
  d.semaforo = "pendiente";
  d.status = "pending";
  d.rfc_owner_id = owner;
  guardar(d);
}

template <class T>
std::int64_t contar(const char* clause = "") {
  auto s = db::get_session();
  return store::count<T>(s.db(), clause);
}

TEST(DeletionEffects, CountWhatTheCascadesTakeAndTheDocumentsThatStay) {
  test::TempDatabase tdb;
  const auto id = registrar("AAA010101AAA");
  const auto otro = registrar("BBB010101BBB");

  const EfectosEliminacion vacio = efectos_eliminacion(id);
  EXPECT_EQ(vacio.rfc, "AAA010101AAA");
  EXPECT_FALSE(vacio.con_fiel);
  EXPECT_EQ(vacio.coeficientes + vacio.cuentas_bancarias + vacio.cfdi, 0);

  models::Fiel f;
  f.rfc_id = id;
  f.cert_b64 = "AA==";
  f.encrypted_key = models::Bytes(96, 0);
  guardar(f);
  for (int mes : {1, 2}) {
    models::RfcCoeficiente c;
    c.rfc_id = id;
    c.anio = 2024;
    c.mes = mes;
    c.coeficiente = "0.12";
    guardar(c);
  }
  models::BankAccount cuenta;
  cuenta.rfc_id = id;
  cuenta.name = "Operativa";
  guardar(cuenta);
  for (int n : {1, 2, 3}) documento(n, id);
  documento(4, otro);

  const EfectosEliminacion e = efectos_eliminacion(id);
  EXPECT_TRUE(e.con_fiel);
  EXPECT_EQ(e.coeficientes, 2);
  EXPECT_EQ(e.cuentas_bancarias, 1);
  EXPECT_EQ(e.cfdi, 3);

  // What the delete then does is what was counted.
  rfc_service::eliminar_rfc(id);
  EXPECT_EQ(contar<models::Fiel>(), 0);
  EXPECT_EQ(contar<models::RfcCoeficiente>(), 0);
  EXPECT_EQ(contar<models::BankAccount>(), 0);
  EXPECT_EQ(contar<models::CfdiDocument>("WHERE rfc_owner_id IS NULL"), 3);
  EXPECT_EQ(contar<models::CfdiDocument>(), 4);

  EXPECT_EQ(test::failure_of([&] { efectos_eliminacion(id); }), "ValueError: RFC no encontrado.");
}

}  // namespace
}  // namespace orvanta::rfc_consultas
