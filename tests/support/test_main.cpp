#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/secrets.h"

int main(int argc, char** argv) {
  // Before anything can log or start a thread: the scan after each test reads what went to stderr.
  orvanta::test::secrets::capture_stderr();
  // Services read the process settings; tests run with a master secret of their own.
  setenv("FIEL_MASTER_PASSWORD", "clave-maestra-de-pruebas", 0);
  orvanta::test::secrets::add(std::getenv("FIEL_MASTER_PASSWORD"), "secreto maestro");
  orvanta::test::secrets::add("PRIVATE KEY", "marcador PEM de llave privada");
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(orvanta::test::secrets::make_listener().release());
  return RUN_ALL_TESTS();
}
