#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Services read the process settings; tests run with a master secret of their own.
  setenv("FIEL_MASTER_PASSWORD", "clave-maestra-de-pruebas", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
