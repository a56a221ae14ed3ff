// Cost of sealing and unsealing an e.firma private key. Both are dominated by the key derivation
// (PBKDF2-HMAC-SHA256, 600000 rounds), which is there to slow down guessing of the master secret.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/core/base/security.h"

namespace {

// The size of an unencrypted PKCS#8 PEM of a 2048-bit RSA key, which is what gets sealed.
std::vector<std::uint8_t> sample_pem() {
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  for (int line = 0; line < 25; ++line) pem += std::string(64, 'A') + "\n";
  pem += std::string(40, 'A') + "\n-----END PRIVATE KEY-----\n";
  return {pem.begin(), pem.end()};
}

const std::string kMaster = "clave maestra de la medición";

void BM_SealFielKey(benchmark::State& state) {
  const auto pem = sample_pem();
  for (auto _ : state) benchmark::DoNotOptimize(orvanta::security::encrypt_fiel_key(pem, kMaster));
  state.SetLabel(std::to_string(pem.size()) + " bytes");
}
BENCHMARK(BM_SealFielKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnsealFielKey(benchmark::State& state) {
  const auto blob = orvanta::security::encrypt_fiel_key(sample_pem(), kMaster);
  for (auto _ : state) benchmark::DoNotOptimize(orvanta::security::decrypt_fiel_key(blob, kMaster));
}
BENCHMARK(BM_UnsealFielKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// A refused blob costs the same derivation: a wrong master secret is found out only by the tag.
void BM_UnsealWrongMaster(benchmark::State& state) {
  const auto blob = orvanta::security::encrypt_fiel_key(sample_pem(), kMaster);
  for (auto _ : state) {
    try {
      orvanta::security::decrypt_fiel_key(blob, "otra");
    } catch (const std::exception&) {
    }
  }
}
BENCHMARK(BM_UnsealWrongMaster)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
