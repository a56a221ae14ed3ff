/*
 * Tests consultar_cfdi, calcular_semaforo, descripcion_semaforo and detail::leer_acuse, first as
 * pure mappings from Acuse fields to strings and then end to end against FakeSatStatus over TLS
 * signed by a test CA. Before each test the SatStatus fixture clears the shared answer cache and
 * sends log output to a stream. It also injects a clock read from now_ and a pause hook that
 * records back-off delays instead of sleeping, so retry and expiry rules are checked exactly and
 * quickly. fake_ is scripted per expression with a queue of replies and counts requests, which is
 * how tests tell a cache hit from a new request.
 */
#include "app/core/sat/sat_validator.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <future>
#include <sstream>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "tests/support/fake_sat_status.h"
#include "tests/support/test_support.h"

namespace orvanta::sat_validator {
namespace {

using namespace std::chrono_literals;
using test::FakeSatStatus;
using test::SatReply;

// The codigo_estatus of every successful answer; rule cases and expected Acuse values compare
// against it verbatim.
constexpr const char* OK = "S - Comprobante obtenido satisfactoriamente.";
// Tests that need a separate script and cache entry append "&fe=<n>" to this, so each case gets
// its own key.
constexpr const char* EXPR =
    "?re=AAA010101AAA&rr=BBB010101BBB&tt=1160.00&id=5FB2822E-396D-4725-8521-CDC4BDD20CCF";

// The lines a logger wrote, without their time stamp: "[WARNING] name: message".
std::vector<std::string> lines_of(const std::ostringstream& out, const std::string& level) {
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    // Looking for the bracketed level anywhere, not at the line start, skips whatever time stamp
    // the sink writes first; "12:00 [WARNING] x: y" becomes "[WARNING] x: y".
    auto at = line.find("[" + level + "]");
    // Lines of other levels are dropped, so a log with no warnings yields an empty vector.
    if (at != std::string::npos) lines.push_back(line.substr(at));
  }
  return lines;
}

class SatStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache lives outside Options and the fixture, so without this an answer stored by an
    // earlier test for EXPR would be served and fake_.count would stay at zero.
    detail::clear_cache();
    // TearDown puts the sink back to nullptr so later tests do not write into log_ after the
    // fixture is destroyed.
    log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
    opts_.endpoint = fake_.endpoint();
    opts_.ca_file = ca_.ca_cert;
    // Tests move now_ by hand to land just before or exactly on the end of a cached answer's hour.
    opts_.now = [this] { return now_; };
    // Recording instead of sleeping lets tests assert the exact back-off sequence, such as {2s,
    // 4s}, without waiting for it.
    opts_.pause = [this](std::chrono::seconds s) { pauses_.push_back(s); };
  }
  void TearDown() override { log::set_sink_for_tests(nullptr); }

  std::vector<std::string> warnings() const { return lines_of(log_, "WARNING"); }

  test::TempDir dir_;
  // Members are built in declaration order, so dir_ must precede ca_, which is created inside it,
  // and ca_ must precede fake_, which serves with it.
  test::TestCa ca_ = test::make_test_ca(dir_ / "ca");
  FakeSatStatus fake_{ca_};
  std::ostringstream log_;
  // A fixed start gives exact arithmetic: the cache test stores at now_ and then sets stored +
  // 3600s.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  std::vector<std::chrono::seconds> pauses_;
  Options opts_;
};

// Precedence shown by the cases: "601" or "602" anywhere in codigo gives gris even after "S";
// otherwise a codigo starting with capital "S" gives rojo for estado "Cancelado", amarillo for
// "Vigente" with efos exactly "100", and verde for anything else; every other codigo, including
// empty, gives pendiente. So "S - aviso 601" with "Cancelado" is gris, not rojo.
TEST(Semaforo, Rule) {
  const std::optional<std::string> none;
  struct Case {
    std::string codigo;
    std::optional<std::string> estado, efos;
    std::string expected;
  } cases[] = {
      {"N - 601: La expresión impresa proporcionada no es válida.", none, none, "gris"},
      {"N - 602: Comprobante no encontrado.", "No Encontrado", none, "gris"},
      {"S - 602 aparece en el texto", "Vigente", "200", "gris"},  // 601/602 anywhere wins over S
      {"S - aviso 601", "Cancelado", none, "gris"},
      {OK, "Cancelado", "100", "rojo"},
      {OK, "Vigente", "100", "amarillo"},
      {OK, "Vigente", "200", "verde"},
      {OK, "Vigente", none, "verde"},
      {OK, "No Encontrado", none, "verde"},
      {OK, none, none, "verde"},
      {OK, "vigente", "100", "verde"},  // comparisons are exact
      {OK, "cancelado", none, "verde"},
      {OK, "Vigente", "100 ", "verde"},
      {"N - 603: otro motivo", "Vigente", "100", "pendiente"},
      {"s - minúscula", "Cancelado", none, "pendiente"},
      {"", "Cancelado", none, "pendiente"},
  };
  // Each field is set on a fresh Acuse, and the failure message prints all three inputs, with "-"
  // for absent ones, so a failing row identifies itself.
  for (const auto& c : cases) {
    Acuse a;
    a.codigo_estatus = c.codigo;
    a.estado = c.estado;
    a.validacion_efos = c.efos;
    EXPECT_EQ(calcular_semaforo(a), c.expected)
        << c.codigo << " / " << c.estado.value_or("-") << " / " << c.efos.value_or("-");
  }
}

// Keys must match exactly: "Verde" with a capital and the empty string both fall through to the
// unknown text.
TEST(Semaforo, Descriptions) {
  std::pair<std::string, std::string> cases[] = {
      {"verde", "CFDI Vigente — Emisor no está en lista EFOS"},
      {"amarillo", "CFDI Vigente — Emisor está en lista EFOS (Art. 69-B CFF)"},
      {"rojo", "CFDI Cancelado"},
      {"gris", "CFDI No Encontrado o Formato Inválido"},
      {"pendiente", "Sin validar o error en la consulta"},
      {"Verde", "Estado desconocido"},
      {"azul", "Estado desconocido"},
      {"", "Estado desconocido"},
  };
  for (const auto& [semaforo, text] : cases) EXPECT_EQ(descripcion_semaforo(semaforo), text) << semaforo;
}

// ca_file left empty is the default; the certificate test below shows that this path refuses a
// server signed only by the test CA. The SOAP action value includes its own double quotes.
TEST(Semaforo, DefaultsTalkToSatWithTheSystemsAuthorities) {
  Options o;
  EXPECT_EQ(o.endpoint, "https://consultaqr.facturaelectronica.sat.gob.mx/ConsultaCFDIService.svc");
  EXPECT_FALSE(o.ca_file.has_value());
  EXPECT_EQ(o.timeout, 30s);
  EXPECT_STREQ(SOAP_ACTION, "\"http://tempuri.org/IConsultaCFDIService/Consulta\"");
}

// In the body, &, < and > are escaped as entities while " and ' are left as they are; the fake
// decodes the element and reports back exactly the expression that was passed in.
TEST_F(SatStatus, RequestIsTheOneLineEnvelopeWithTheExpressionEscaped) {
  const std::string expr = "?re=A&B010101AAA&rr=<X>&tt=1.00&id=\"q'";
  consultar_cfdi(expr, opts_);
  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(
      reqs[0].body,
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:tem=\"http://tempuri.org/\"><soapenv:Header/><soapenv:Body><tem:Consulta><tem:expresionImpresa>"
      "?re=A&amp;B010101AAA&amp;rr=&lt;X&gt;&amp;tt=1.00&amp;id=\"q'"
      "</tem:expresionImpresa></tem:Consulta></soapenv:Body></soapenv:Envelope>");
  EXPECT_EQ(reqs[0].expresion, expr);  // what SAT reads back is the stored expression
  EXPECT_EQ(reqs[0].soap_action, "\"http://tempuri.org/IConsultaCFDIService/Consulta\"");
  EXPECT_EQ(reqs[0].content_type, "text/xml; charset=utf-8");
  EXPECT_EQ(reqs[0].path, FakeSatStatus::PATH);
}

// The fifth Acuse field is validacion_efos, so "100" there turns verde into amarillo. The 601 and
// 602 rows show that a negative answer is still one request with no retry, and the empty warnings
// and pauses confirm no attempt failed.
TEST_F(SatStatus, EachAnswerGivesItsAcuseAndSemaforoInOneRequest) {
  struct Case {
    SatReply reply;
    Acuse acuse;
    std::string semaforo;
  } cases[] = {
      {SatReply::vigente(), {OK, "Vigente", "Cancelable sin aceptación", std::nullopt, "200"}, "verde"},
      {SatReply::vigente_efos(),
       {OK, "Vigente", "Cancelable sin aceptación", std::nullopt, "100"},
       "amarillo"},
      {SatReply::cancelado(),
       {OK, "Cancelado", "Cancelable sin aceptación", "Cancelado sin aceptación", "200"},
       "rojo"},
      {SatReply::expresion_invalida(),
       {"N - 601: La expresión impresa proporcionada no es válida.", "No Encontrado", std::nullopt,
        std::nullopt, std::nullopt},
       "gris"},
      {SatReply::no_encontrado(),
       {"N - 602: Comprobante no encontrado.", "No Encontrado", std::nullopt, std::nullopt, std::nullopt},
       "gris"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The suffix gives each case a fresh cache key and its own fake script, so no row is answered
    // from an earlier row's cached result.
    std::string expr = std::string(EXPR) + "&fe=" + std::to_string(i++);
    fake_.answer(expr, {c.reply});
    Acuse got = consultar_cfdi(expr, opts_);
    EXPECT_EQ(got, c.acuse) << c.semaforo;
    EXPECT_EQ(calcular_semaforo(got), c.semaforo);
    EXPECT_EQ(fake_.count(expr), 1) << c.semaforo;
  }
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(pauses_.empty());
}

// Three attempts in all, with a pause after the first and second failures, doubling from 2s to 4s,
// and none after the last. The thrown message wraps the last failure's reason with the attempt
// count.
TEST_F(SatStatus, ThreeFailuresLogThreeWarningsPauseTwoThenFourAndFail) {
  fake_.answer(EXPR, {SatReply::http_500()});
  try {
    consultar_cfdi(EXPR, opts_);
    FAIL() << "a query that always fails must throw";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error consultando el SAT después de 3 intentos: Respuesta HTTP 500 del SAT");
  }
  EXPECT_EQ(
      warnings(),
      (std::vector<std::string>{
          "[WARNING] app.core.sat_validator: Intento 1/3 de consulta SAT falló: Respuesta HTTP 500 del SAT",
          "[WARNING] app.core.sat_validator: Intento 2/3 de consulta SAT falló: Respuesta HTTP 500 del SAT",
          "[WARNING] app.core.sat_validator: Intento 3/3 de consulta SAT falló: Respuesta HTTP 500 del SAT",
      }));
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{2s, 4s}));
  EXPECT_EQ(fake_.count(EXPR), 3);
}

// One failure and one success: one 2s pause, one warning, two requests, and the second reply's
// result is returned.
TEST_F(SatStatus, AFailedAttemptFollowedByAnAnswerSucceeds) {
  fake_.answer(EXPR, {SatReply::http_500(), SatReply::cancelado()});
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, opts_)), "rojo");
  EXPECT_EQ(fake_.count(EXPR), 2);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{2s}));
  EXPECT_EQ(warnings().size(), 1u);
}

// Every reason here fails each attempt the same way. The fourth scripted reply is a good answer,
// served only to the next call, which proves the failure stored nothing in the cache.
TEST_F(SatStatus, UnusableAnswersFailEveryAttemptAndAreNotCached) {
  struct Case {
    std::string name;
    SatReply reply;
    std::string reason;
  } cases[] = {
      {"HTTP 500", SatReply::http_500(), "Respuesta HTTP 500 del SAT"},
      {"not XML", SatReply::no_xml(), "Respuesta del SAT no es XML válido: "},
      {"no ConsultaResult", SatReply::sin_consulta_result(), "Respuesta del SAT sin ConsultaResult"},
      {"DOCTYPE with entities", SatReply::con_doctype(),
       "Respuesta del SAT con declaración DOCTYPE, no se procesa"},
      {"huge", SatReply::enorme(2 * 1024 * 1024),
       "la respuesta excede el tamaño máximo permitido (1048576 bytes)"},
      {"redirect", SatReply::redireccion(), "Respuesta HTTP 302 del SAT"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expr = std::string(EXPR) + "&fe=" + std::to_string(i++);
    fake_.answer(expr, {c.reply, c.reply, c.reply, SatReply::vigente()});
    try {
      consultar_cfdi(expr, opts_);
      ADD_FAILURE() << "expected a failure";
    } catch (const RuntimeError& e) {
      std::string prefix = "Error consultando el SAT después de 3 intentos: " + c.reason;
      // Only the start is compared because the parser's own detail follows the "no es XML válido:
      // " reason.
      EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
      // A DOCTYPE reply defines an entity expanding to EXPANDIDA; its absence shows the message
      // never holds expanded text.
      EXPECT_EQ(std::string(e.what()).find("EXPANDIDA"), std::string::npos);
    }
    EXPECT_EQ(fake_.count(expr), 3);
    // Nothing was cached: the next query asks again and gets the answer.
    EXPECT_EQ(calcular_semaforo(consultar_cfdi(expr, opts_)), "verde");
    EXPECT_EQ(fake_.count(expr), 4);
  }
  for (const auto& r : fake_.requests()) EXPECT_EQ(r.path, FakeSatStatus::PATH) << "a redirect was followed";
}

// The first reply is held for 10s but the timeout is 300ms, so that attempt fails on time. Pauses
// do not sleep, so finishing well under 8s shows the client did not wait for the slow reply before
// the second, good request.
TEST_F(SatStatus, AnAnswerPastTheTimeLimitFailsThatAttempt) {
  opts_.timeout = 300ms;
  fake_.answer(EXPR, {SatReply::lenta(10s), SatReply::vigente()});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, opts_)), "verde");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("Intento 1/3 de consulta SAT falló: "), std::string::npos);
  EXPECT_EQ(fake_.count(EXPR), 2);
}

// An answer stored at time t is served while now is before t + 3600s; at exactly t + 3600s it is
// stale and the next scripted reply is fetched.
TEST_F(SatStatus, CachedAnswerIsUsedWithinTheHourAndAskedAgainAfter) {
  fake_.answer(EXPR, {SatReply::vigente(), SatReply::cancelado()});
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, opts_)), "verde");
  const auto stored = now_;

  now_ = stored + 3600s - 1ms;
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, opts_)), "verde");
  EXPECT_EQ(fake_.count(EXPR), 1);

  now_ = stored + 3600s;
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, opts_)), "rojo");
  EXPECT_EQ(fake_.count(EXPR), 2);

  // The new answer replaced the old one and starts its own hour.
  now_ = stored + 3600s + 3599s;
  // 3599s after the refresh is still inside the new answer's hour, so the count stays at 2.
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, opts_)), "rojo");
  EXPECT_EQ(fake_.count(EXPR), 2);
}

// A 602 reply is a valid answer, not a failure: it is cached, with no pause and no second request,
// even though a vigente reply is queued next.
TEST_F(SatStatus, NotFoundIsAnAnswerCachedAndNotRetried) {
  fake_.answer(EXPR, {SatReply::no_encontrado(), SatReply::vigente()});
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, opts_)), "gris");
  EXPECT_EQ(fake_.count(EXPR), 1);
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, opts_)), "gris");
  EXPECT_EQ(fake_.count(EXPR), 1);
}

// The cache key includes the endpoint: fake_ has no script for EXPR and its default gives verde,
// yet the same expression sent to other is asked there and comes back rojo.
TEST_F(SatStatus, AnswersOfOneServiceAreNotTakenForAnothers) {
  FakeSatStatus other(ca_);
  other.set_default(SatReply::cancelado());
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, opts_)), "verde");
  Options to_other = opts_;
  to_other.endpoint = other.endpoint();
  EXPECT_EQ(calcular_semaforo(consultar_cfdi(EXPR, to_other)), "rojo");
  EXPECT_EQ(other.count(EXPR), 1);
}

// Both calls fail the TLS handshake on all three attempts, which gives six warnings, three per
// call, and no request ever reaches the fake.
TEST_F(SatStatus, ServerWithAnUntrustedCertificateIsRefused) {
  Options wrong_ca = opts_;
  wrong_ca.ca_file = test::make_test_ca(dir_ / "other", "Otra CA").ca_cert;
  EXPECT_THROW(consultar_cfdi(EXPR, wrong_ca), RuntimeError);
  Options system_ca = opts_;
  system_ca.ca_file.reset();
  EXPECT_THROW(consultar_cfdi(EXPR, system_ca), RuntimeError);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(warnings().size(), 6u);
}

// A plain http endpoint throws ValueError before any attempt, so there are no warnings and nothing
// to retry.
TEST_F(SatStatus, EndpointWithoutTlsIsRefusedBeforeAnyRequest) {
  Options plain = opts_;
  plain.endpoint = "http://127.0.0.1:1/ConsultaCFDIService.svc";
  EXPECT_THROW(consultar_cfdi(EXPR, plain), ValueError);
  EXPECT_TRUE(warnings().empty());
}

// The first query is held by the fake until release. The second query, a miss followed by a hit,
// must finish meanwhile; if the cache lock were kept during the network call it would block and
// finished_meanwhile would be false.
TEST_F(SatStatus, CacheIsNotLockedWhileARequestIsInFlight) {
  const std::string slow = std::string(EXPR) + "&fe=lenta";
  fake_.answer(slow, {SatReply::retenida()});
  std::thread held([&] { consultar_cfdi(slow, opts_); });
  // Waiting until the held request is really in flight ensures the second query runs while it is
  // pending.
  ASSERT_TRUE(fake_.wait_for_request(slow, 10s));
  // Another query, a cache miss and then a cache write, completes while the first is still held.
  auto other = std::async(std::launch::async, [&] {
    consultar_cfdi(EXPR, opts_);
    return calcular_semaforo(consultar_cfdi(EXPR, opts_));
  });
  // The result goes into a bool, not an ASSERT, so release and join always run; otherwise the held
  // thread would stay blocked and its std::thread would be destroyed unjoined.
  const bool finished_meanwhile = other.wait_for(10s) == std::future_status::ready;
  fake_.release();
  held.join();
  EXPECT_TRUE(finished_meanwhile);
  EXPECT_EQ(other.get(), "verde");
  // One request for EXPR across two calls shows the second call was served from the cache written
  // by the first.
  EXPECT_EQ(fake_.count(EXPR), 1);
}

// Reading answers directly: the parser's safety and the rules for picking values.
TEST(LeerAcuse, PicksDirectChildrenByLocalNameAndTrimsTheirOwnText) {
  // The first ConsultaResult in document order is used, so the later unprefixed one with 602 is
  // ignored. Children match by local name whatever their prefix, only direct children count
  // (a:Extra's Estado is skipped), and the first Estado wins. Its own text " Vigente
  // <a:nota>…</a:nota> tampoco" yields "Vigente"; CDATA counts as text, and surrounding newlines
  // and tabs are trimmed.
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<r:ConsultaResponse xmlns:r=\"http://tempuri.org/\"><r:ConsultaResult xmlns:a=\"urn:datos\">"
      "<a:Extra><a:Estado>Cancelado</a:Estado></a:Extra>"
      "<a:CodigoEstatus>\n  S - Comprobante obtenido satisfactoriamente.\t</a:CodigoEstatus>"
      "<a:Estado> Vigente <a:nota>no cuenta</a:nota> tampoco</a:Estado>"
      "<a:Estado>Cancelado</a:Estado>"
      "<a:EsCancelable><![CDATA[No cancelable]]></a:EsCancelable>"
      "<a:EstatusCancelacion>   </a:EstatusCancelacion>"
      "</r:ConsultaResult></r:ConsultaResponse>"
      "<ConsultaResult><CodigoEstatus>N - 602</CodigoEstatus></ConsultaResult>"
      "</s:Body></s:Envelope>";
  Acuse a = detail::leer_acuse(answer);
  EXPECT_EQ(a.codigo_estatus, OK);
  EXPECT_EQ(a.estado, "Vigente");
  EXPECT_EQ(a.es_cancelable, "No cancelable");
  EXPECT_EQ(a.estatus_cancelacion, std::nullopt);  // blank text is absent
  EXPECT_EQ(a.validacion_efos, std::nullopt);      // missing element is absent

  // A self-closing ConsultaResult gives an all-default Acuse, and its empty codigo gives
  // pendiente.
  Acuse empty = detail::leer_acuse("<ConsultaResult/>");
  EXPECT_EQ(empty, Acuse{});
  EXPECT_EQ(calcular_semaforo(empty), "pendiente");
}

TEST(LeerAcuse, HostileOrBrokenAnswersAreClearFailuresWithNothingExpanded) {
  test::TempDir dir;
  // The external entity case below points at this file; the check that its contents never appear
  // shows it was not read into the result.
  test::write_file(dir / "secreto.txt", "CONTENIDO-LOCAL");
  // This uses &e; with no declaration, so on its own it is a plain parse failure rather than a
  // DOCTYPE refusal.
  const std::string result =
      "<ConsultaResult><CodigoEstatus>S</CodigoEstatus><Estado>&e;</Estado></ConsultaResult>";
  struct Case {
    std::string name, answer, reason;
  } cases[] = {
      {"empty", "", "Respuesta del SAT no es XML válido: "},
      {"HTML", "<html><body><p>Error<br></body></html>", "Respuesta del SAT no es XML válido: "},
      {"truncated", "<s:Envelope xmlns:s=\"x\"><ConsultaResult>", "Respuesta del SAT no es XML válido: "},
      {"undeclared entity", result, "Respuesta del SAT no es XML válido: "},
      {"internal entity", "<!DOCTYPE r [<!ENTITY e \"EXPANDIDA\">]>" + result,
       "Respuesta del SAT con declaración DOCTYPE, no se procesa"},
      {"external entity",
       "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + (dir / "secreto.txt").string() + "\">]>" + result,
       "Respuesta del SAT con declaración DOCTYPE, no se procesa"},
      {"external DTD", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/x.dtd\">" + result,
       "Respuesta del SAT con declaración DOCTYPE, no se procesa"},
      {"nested entities", SatReply::con_doctype().body,
       "Respuesta del SAT con declaración DOCTYPE, no se procesa"},
      {"no ConsultaResult", "<Envelope><Body><ConsultaResponse/></Body></Envelope>",
       "Respuesta del SAT sin ConsultaResult"},
      {"name only as text or attribute", "<r ConsultaResult=\"1\">ConsultaResult</r>",
       "Respuesta del SAT sin ConsultaResult"},
  };
  for (const auto& c : cases) {
    try {
      detail::leer_acuse(c.answer);
      ADD_FAILURE() << c.name << ": expected a failure";
    } catch (const RuntimeError& e) {
      std::string what = e.what();
      EXPECT_EQ(what.substr(0, c.reason.size()), c.reason) << c.name << ": " << what;
      EXPECT_EQ(what.find("EXPANDIDA"), std::string::npos) << c.name;
      EXPECT_EQ(what.find("CONTENIDO-LOCAL"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvanta::sat_validator
