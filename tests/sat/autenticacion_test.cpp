// Authentication against the strict stand-in, and the signature checked by an independent verifier.
#include "app/core/sat/autenticacion.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/core/base/errors.h"
#include "app/core/base/http.h"
#include "app/core/base/xml.h"
#include "app/core/sat/webservice.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta::autenticacion {
namespace {

using namespace std::chrono;
using test::Operacion;

// Fixture order matters: members are built top to bottom, so the CA exists before the fake service
// that uses it, and the test FIEL's DER certificate, key and password exist before the FIEL object
// is built from them.
struct Authentication : ::testing::Test {
  test::TempDir dir;
  test::TestCa ca = test::make_test_ca(dir / "ca");
  test::FakeSatDownload fake{ca};
  test::TestFiel tf = test::make_test_fiel("AAA010101AAA");
  fiel::FIEL fiel{tf.cert_der, tf.key_der, tf.password};

  // Points the client at the fake's URL and trusts the test CA certificate for its TLS connection.
  webservice::ClientOptions options() const {
    webservice::ClientOptions o;
    o.sat_base = fake.base_url();
    o.ca_file = ca.ca_cert;
    return o;
  }
  std::string element_text(const std::string& body, const char* path) {
    xml::Document doc = xml::parse(body);
    auto* e = webservice::soap::find_path(doc.root(), path, webservice::NSMAP_INTERNAL.data(),
                                          webservice::NSMAP_INTERNAL.size());
    // A missing element yields the text "(missing)" rather than throwing, so a failed expectation
    // prints something readable instead of aborting the test.
    return e ? xml::own_text(e) : "(missing)";
  }
};

TEST_F(Authentication, TheFakeAcceptsTheSignatureAndIssuesTheToken) {
  const std::string token = Autenticacion(fiel, options()).obtener_token();
  EXPECT_EQ(fake.tokens(), std::vector<std::string>{token});
  ASSERT_EQ(fake.count(Operacion::autentica), 1);
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
  const auto req = fake.requests().front();
  EXPECT_EQ(req.soap_action, SOAP_ACTION);
  // The authentication call is the one that obtains a token, so it must be sent without any
  // Authorization header.
  EXPECT_FALSE(req.authorization.has_value());
  // The certificate travels as the BinarySecurityToken, Base64-encoded exactly as the FIEL reports
  // it.
  EXPECT_EQ(element_text(req.body, "s:Header/o:Security/o:BinarySecurityToken"), fiel.certificate_b64());
}

TEST_F(Authentication, StampsCarrySixFractionalDigitsAndExpireTheAskedSecondsLater) {
  // The microseconds(42) part checks that the fraction is zero-padded to six digits: 08:30:00 plus
  // 42 µs should be written as .000042.
  const auto fixed = sys_days{year{2024} / 5 / 17} + hours(8) + minutes(30) + microseconds(42);
  timeutil::ScopedClock clock([&] { return fixed; });
  // Both the client's clock and the fake's clock are fixed, so the fake judges the stamps against
  // the same instant they were made at.
  fake.set_clock([&] { return fixed; });
  // With 120 seconds asked, the expiry is 08:30:00.000042 + 120 s, which is 08:32:00.000042.
  Autenticacion(fiel, options()).obtener_token(120);
  const std::string body = fake.requests().front().body;
  EXPECT_EQ(element_text(body, "s:Header/o:Security/u:Timestamp/u:Created"), "2024-05-17T08:30:00.000042Z");
  EXPECT_EQ(element_text(body, "s:Header/o:Security/u:Timestamp/u:Expires"), "2024-05-17T08:32:00.000042Z");
  // A fraction of 999999 µs stays in the same second and prints all six digits; it is not rounded
  // up to the next minute.
  EXPECT_EQ(detail::sello(sys_days{year{1999} / 12 / 31} + hours(23) + minutes(59) + seconds(59) +
                          microseconds(999999)),
            "1999-12-31T23:59:59.999999Z");
}

TEST_F(Authentication, TheDigestIsTheTimestampAsSent) {
  Autenticacion(fiel, options()).obtener_token();
  const std::string body = fake.requests().front().body;
  xml::Document doc = xml::parse(body);
  const auto* ts =
      webservice::soap::find_path(doc.root(), "s:Header/o:Security/u:Timestamp",
                                  webservice::NSMAP_INTERNAL.data(), webservice::NSMAP_INTERNAL.size());
  ASSERT_TRUE(ts);
  // The digest is the SHA-1 of the exclusive canonical form of the Timestamp element, taken from
  // the parsed body, so it covers exactly the bytes that were sent.
  EXPECT_EQ(element_text(body, "s:Header/o:Security/Signature/SignedInfo/Reference/DigestValue"),
            fiel::FIEL::digest_sha1_b64(xml::c14n_exclusive(ts)));
}

std::string answer(const std::string& inner) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + inner +
         "</s:Body></s:Envelope>";
}

TEST_F(Authentication, AnswersAreReadOrRefusedWithTheirMessages) {
  struct Case {
    const char* name;
    test::RespuestaCruda reply;
    std::string token;    // expected token, or
    std::string failure;  // the start of the expected failure
  };
  const std::string ns = "http://DescargaMasivaTerceros.gob.mx";
  const std::vector<Case> cases{
      {"token trimmed",
       {200, answer("<AutenticaResponse xmlns=\"" + ns +
                    "\"><AutenticaResult>\n  tok-123 \r\n</AutenticaResult></AutenticaResponse>")},
       "tok-123",
       ""},
      {"fault",
       {200,
        answer("<s:Fault><faultcode>a:x</faultcode><faultstring>Sello no válido</faultstring></s:Fault>")},
       "",
       "SatError: SAT Fault: Sello no válido"},
      {"neither", {200, answer("<Otra/>")}, "", "SatError: Unexpected SAT response: " + answer("<Otra/>")},
      {"status", {500, "falla"}, "", "SatError: SAT HTTP error 500: falla"},
      {"not xml", {200, "<<no"}, "", "SatError: Error parsing SAT response: "},
      {"empty result",
       {200, answer("<AutenticaResponse xmlns=\"" + ns + "\"><AutenticaResult/></AutenticaResponse>")},
       "",
       "SatError: SAT devolvió un token vacío"},
  };
  // The same fake serves every case in turn; responder_crudo replaces its authentication reply
  // before each call.
  for (const auto& c : cases) {
    fake.responder_crudo(Operacion::autentica, c.reply);
    std::string token;
    // failure_of returns the caught error as text, or an empty string when the call succeeds.
    const std::string failure =
        test::failure_of([&] { token = Autenticacion(fiel, options()).obtener_token(); });
    if (c.failure.empty()) {
      EXPECT_EQ(failure, "") << c.name;
      EXPECT_EQ(token, c.token) << c.name;
    } else {
      // Only the start is compared, because some messages, such as the parse error, go on with
      // details from the parser.
      EXPECT_TRUE(failure.starts_with(c.failure)) << c.name << ": " << failure;
    }
  }
}

TEST_F(Authentication, ANetworkFailureIsTheTransportsOwnError) {
  webservice::ClientOptions o = options();
  // Nothing listens on port 1, so the call fails while connecting and must throw
  // http::TransportError rather than a SatError.
  o.sat_base = "https://127.0.0.1:1";
  try {
    Autenticacion(fiel, o).obtener_token();
    FAIL() << "no failure";
  } catch (const http::TransportError&) {
  }
}

// xmlsec1 knows nothing of this program: it checks the WS-Security signature of the envelope exactly as
// it was sent.
TEST_F(Authentication, AnIndependentVerifierAcceptsTheSignature) {
  // The test is skipped, not failed, on machines without the verifier.
  if (!std::filesystem::exists("/usr/bin/xmlsec1"))
    GTEST_SKIP() << "xmlsec1 is not installed (scripts/setup installs it)";
  Autenticacion(fiel, options()).obtener_token();
  const std::string body = fake.requests().front().body;
  test::write_file(dir / "envelope.xml", body);
  test::write_file(dir / "cert.pem", tf.cert_pem);
  // The argument names the node as namespace:localname, so xmlsec1 treats the wsu Timestamp's Id
  // attribute as an ID and can resolve the signature's Reference to it.
  const std::string id_attr = std::string(webservice::NS_WSU) + ":Timestamp";
  auto r = test::run_process({"/usr/bin/xmlsec1", "--verify", "--id-attr:Id", id_attr, "--pubkey-cert-pem",
                              (dir / "cert.pem").string(), (dir / "envelope.xml").string()},
                             {}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // A successful verification makes xmlsec1 print OK on one of its streams, so both streams are
  // searched together.
  EXPECT_NE((r.out + r.err).find("OK"), std::string::npos) << r.out << r.err;

  // A changed time stamp no longer verifies.
  std::string tampered = body;
  const auto at = tampered.find("<u:Expires>") + std::string("<u:Expires>").size();
  // This flips the first digit of Expires between '2' and '3'. For 2024 it becomes 3024, which
  // changes the signed Timestamp and must break the digest.
  tampered[at] = tampered[at] == '2' ? '3' : '2';
  test::write_file(dir / "tampered.xml", tampered);
  auto bad = test::run_process({"/usr/bin/xmlsec1", "--verify", "--id-attr:Id", id_attr, "--pubkey-cert-pem",
                                (dir / "cert.pem").string(), (dir / "tampered.xml").string()},
                               {}, dir.path());
  EXPECT_NE(bad.exit_code, 0) << bad.out << bad.err;
}

}  // namespace
}  // namespace orvanta::autenticacion
