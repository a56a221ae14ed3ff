// The signed SOAP clients against a strict stand-in for SAT's mass-download services on 127.0.0.1.
#include "app/core/sat/webservice.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/base/http.h"
#include "app/core/base/log.h"
#include "app/core/sat/autenticacion.h"
#include "app/core/sat/descargar_paquete.h"
#include "app/core/sat/solicitar_descarga.h"
#include "app/core/sat/verificar_descarga.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta::webservice {
namespace {

using namespace std::chrono;
using solicitar_descarga::FechaHora;
using test::Operacion;

// Kept in capitals; tests pass lower-case variants to show the clients upper-case them before
// sending.
constexpr const char* RFC = "AAA010101AAA";

// Local midnight, sent as "2024-03-01T00:00:00"; tests add hours, minutes and seconds for a time
// of day.
FechaHora dia(int y, unsigned m, unsigned d) { return local_days{year{y} / month{m} / day{d}}; }

struct SoapClients : ::testing::Test {
  test::TempDir dir;
  test::TestCa ca = test::make_test_ca(dir / "ca");
  test::FakeSatDownload fake{ca};
  test::TestFiel tf = test::make_test_fiel(RFC);
  // Built from the DER certificate, key and password generated for RFC; it signs every request
  // made in these tests.
  fiel::FIEL fiel{tf.cert_der, tf.key_der, tf.password};

  // Points every service at the fake's base URL, trusts the test CA and caps each request at 10s.
  ClientOptions options() const {
    ClientOptions o;
    o.sat_base = fake.base_url();
    o.ca_file = ca.ca_cert;
    o.timeout = seconds(10);
    return o;
  }
  // Each call makes one authentication request, which is therefore the first entry in
  // fake.requests() when a test starts with it.
  std::string token() { return autenticacion::Autenticacion(fiel, options()).obtener_token(); }
  // Call only after at least one request has been sent.
  test::SatDownloadRequest last() { return fake.requests().back(); }
};

TEST_F(SoapClients, EmitidosWithOnlyTheRequiredArgumentsSendsTheDefaultsAndTheRequesterAsIssuer) {
  const std::string t = token();
  solicitar_descarga::SolicitaDescarga client(fiel, options());
  // Only requester, dates and nothing else: RfcSolicitante is upper-cased, TipoSolicitud and
  // EstadoComprobante take their defaults, and RfcEmisor repeats the requester.
  auto r = client.solicitar_emitidos(t, "aaa010101aaa", dia(2024, 3, 1), dia(2024, 3, 31));
  EXPECT_EQ(r.id_solicitud, test::FakeSatDownload::ID_SOLICITUD);
  EXPECT_EQ(r.cod_estatus, "5000");
  EXPECT_EQ(r.mensaje, "Solicitud Aceptada");

  auto req = last();
  EXPECT_EQ(req.operacion, Operacion::solicita_emitidos);
  const std::map<std::string, std::string> expected{
      {"RfcSolicitante", RFC},
      {"FechaFinal", "2024-03-31T00:00:00"},
      {"FechaInicial", "2024-03-01T00:00:00"},
      {"TipoSolicitud", "CFDI"},
      {"EstadoComprobante", "Vigente"},
      {"RfcEmisor", RFC},
  };
  // The whole map is compared, so any extra attribute fails the test. The receptor element is
  // present with empty text even though no receptor was given.
  EXPECT_EQ(req.atributos, expected);
  EXPECT_EQ(req.rfc_receptor_elemento, "");
  // An empty list means the fake found nothing to refuse in any request so far.
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

TEST_F(SoapClients, FiltersAreUpperCasedAndRecibidosNeverSendsTheIssuer) {
  const std::string t = token();
  solicitar_descarga::SolicitaDescarga client(fiel, options());
  solicitar_descarga::Filtros f;
  f.rfc_emisor = "bbb010101bbb";
  f.rfc_receptor = "ccc010101ccc";
  f.tipo_comprobante = "I";
  // Reset, the filter's attribute is left out entirely instead of sending its default.
  f.estado_comprobante.reset();
  // The time of day is kept to the second, giving "2024-01-01T13:05:09".
  client.solicitar_emitidos(t, RFC, dia(2024, 1, 1) + hours(13) + minutes(5) + seconds(9), dia(2024, 1, 2),
                            f);
  auto emitidos = last();
  EXPECT_EQ(emitidos.atributos.at("RfcEmisor"), "BBB010101BBB");
  EXPECT_EQ(emitidos.atributos.at("TipoComprobante"), "I");
  EXPECT_EQ(emitidos.atributos.at("FechaInicial"), "2024-01-01T13:05:09");
  EXPECT_EQ(emitidos.atributos.count("EstadoComprobante"), 0u);
  // For emitidos the receptor goes as an element, never as an attribute.
  EXPECT_EQ(emitidos.atributos.count("RfcReceptor"), 0u);
  EXPECT_EQ(emitidos.rfc_receptor_elemento, "CCC010101CCC");

  // With the same filters, recibidos sends the receptor as an attribute, never sends RfcEmisor
  // though one is set, still sends TipoComprobante, and has no receptor element.
  client.solicitar_recibidos(t, RFC, dia(2024, 1, 1), dia(2024, 1, 2), f);
  auto recibidos = last();
  EXPECT_EQ(recibidos.operacion, Operacion::solicita_recibidos);
  EXPECT_EQ(recibidos.atributos.at("RfcReceptor"), "CCC010101CCC");
  EXPECT_EQ(recibidos.atributos.count("RfcEmisor"), 0u);
  EXPECT_EQ(recibidos.atributos.count("TipoComprobante"), 1u);
  EXPECT_FALSE(recibidos.rfc_receptor_elemento.has_value());
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

TEST_F(SoapClients, ArgumentsWriteOnlyTheFirstReceiverAndLeaveAbsentOnesOut) {
  solicitar_descarga::SolicitaDescarga client(fiel, options());
  // The template must be loaded before its elements can be found or written.
  client.load_xml("solicitadescargaEmitidos.xml");
  const std::string path = solicitar_descarga::SOLICITUD_XPATH_EMITIDOS;
  // A string is written as an escaped attribute, monostate leaves the attribute out, and a vector
  // writes only its first entry as an RfcReceptor element with no attribute of its own.
  client.set_request_arguments(path,
                               {{"RfcSolicitante", std::string("A&B010101AAA")},
                                {"TipoComprobante", std::monostate{}},
                                {"RfcReceptores", std::vector<std::string>{"XXX010101XXX", "YYY010101YYY"}}});
  Element solicitud = client.get_element(path);
  const std::string bytes = SATWebServiceClient::element_to_bytes(solicitud);
  EXPECT_NE(bytes.find("RfcSolicitante=\"A&amp;B010101AAA\""), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("TipoComprobante"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("RfcReceptores="), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(">XXX010101XXX</des:RfcReceptor>"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("YYY010101YYY"), std::string::npos) << bytes;
  // A path that matches nothing is a ValueError naming that path.
  EXPECT_EQ(test::failure_of([&] { client.get_element("s:Body/des:NoExiste"); }),
            "ValueError: Element not found: s:Body/des:NoExiste");
}

TEST_F(SoapClients, HeadersAreExactAndAnEmptyTokenStillSendsAuthorization) {
  const std::string t = token();
  // The authentication request is first and carries no Authorization header.
  auto auth = fake.requests().front();
  EXPECT_EQ(auth.content_type, "text/xml;charset=\"utf-8\"");
  EXPECT_FALSE(auth.authorization.has_value());

  verificar_descarga::VerificaSolicitudDescarga client(fiel, options());
  client.verificar(t, RFC, "ID-1");
  auto req = last();
  EXPECT_EQ(req.content_type, "text/xml;charset=\"utf-8\"");
  EXPECT_EQ(req.soap_action, verificar_descarga::SOAP_ACTION);
  // Every later request carries the token as WRAP access_token="<token>".
  EXPECT_EQ(req.authorization, "WRAP access_token=\"" + t + "\"");
  EXPECT_EQ(req.atributos.at("IdSolicitud"), "ID-1");
  // The body starts with the exact XML declaration, including standalone="yes".
  EXPECT_TRUE(req.body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"))
      << req.body;
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

// The server library of the fake drops a header without value, so the request line is read raw here.
TEST(EmptyToken, TheAuthorizationHeaderGoesOutWithAnEmptyValue) {
  // Binding to port 0 (addr is zeroed) lets the kernel choose a free port, read back with
  // getsockname.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string raw;
  // Only headers are read, up to the blank line; the reply has Content-Length 0 and closes the
  // connection so the client does not wait for more.
  std::thread server([&] {
    const int c = ::accept(fd, nullptr, nullptr);
    char buf[4096];
    while (raw.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::write(c, reply.data(), reply.size());
    ::close(c);
  });
  http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  // An empty value, as an empty token would give.
  req.headers = {{"Authorization", ""}};
  http::post(req);
  // Joining before reading raw makes the server thread's writes visible here.
  server.join();
  ::close(fd);
  // The header goes out with nothing after the colon.
  EXPECT_NE(raw.find("\r\nAuthorization:\r\n"), std::string::npos) << raw;
}

// What the fake checks, redone here by hand on one request as sent, and shown to catch a change.
TEST_F(SoapClients, TheDigestIsOverTheOperationWithoutTheSignatureAndAnyChangeIsCaught) {
  const std::string t = token();
  descargar_paquete::DescargaMasiva client(fiel, options());
  client.descargar(t, RFC, "P_01");
  auto req = last();
  // The fake found nothing to refuse in this request as sent.
  EXPECT_EQ(req.rechazo, "");

  xml::ParseOptions po;
  xml::Document doc = xml::parse(req.body, po);
  const Element op = soap::find_path(doc.root(), "s:Body/des:PeticionDescargaMasivaTercerosEntrada",
                                     NSMAP_INTERNAL.data(), NSMAP_INTERNAL.size());
  const Element sig =
      soap::find_path(op, "des:peticionDescarga/Signature", NSMAP_INTERNAL.data(), NSMAP_INTERNAL.size());
  // Signature is matched with no prefix, inside peticionDescarga.
  ASSERT_TRUE(sig);
  const std::string digest = xml::own_text(
      soap::find_path(sig, "SignedInfo/Reference/DigestValue", NSMAP_INTERNAL.data(), NSMAP_INTERNAL.size()));
  // With the signature still inside, the digest differs; once it is removed, the digest of the
  // operation matches DigestValue, so the digest covers the operation as it was before signing.
  const std::string with_sig = fiel::FIEL::digest_sha1_b64(SATWebServiceClient::element_to_bytes(op));
  EXPECT_NE(with_sig, digest);
  // Unlinking first detaches the node from the document, so freeing it leaves no dangling link in
  // the tree.
  xmlUnlinkNode(sig);
  xmlFreeNode(sig);
  EXPECT_EQ(fiel::FIEL::digest_sha1_b64(SATWebServiceClient::element_to_bytes(op)), digest);

  // The same body with one attribute changed is refused by the fake.
  std::string tampered = req.body;
  // Only the first "P_01" is replaced, changing the package id attribute while the signature stays
  // as sent.
  tampered.replace(tampered.find("P_01"), 4, "P_02");
  http::Request again;
  again.url = fake.base_url() + "/DescargaMasivaService.svc";
  again.ca_file = ca.ca_cert;
  again.body = tampered;
  again.headers = {{"Content-type", "text/xml;charset=\"utf-8\""},
                   {"SOAPAction", descargar_paquete::SOAP_ACTION},
                   {"Authorization", "WRAP access_token=\"" + t + "\""}};
  // Sent directly with the client's headers, bypassing the client, so only the changed content
  // differs.
  http::post(again);
  EXPECT_EQ(last().rechazo, "DigestValue no coincide con la operación sin la firma");
}

// Requests come in call order: authentication from token() and then four operations; emitidos and
// recibidos share one path and differ only by SOAPAction.
TEST_F(SoapClients, EveryOperationGoesToItsOwnPathWithItsOwnAction) {
  const std::string t = token();
  solicitar_descarga::SolicitaDescarga(fiel, options())
      .solicitar_emitidos(t, RFC, dia(2024, 1, 1), dia(2024, 1, 2));
  solicitar_descarga::SolicitaDescarga(fiel, options())
      .solicitar_recibidos(t, RFC, dia(2024, 1, 1), dia(2024, 1, 2));
  verificar_descarga::VerificaSolicitudDescarga(fiel, options()).verificar(t, RFC, "X");
  descargar_paquete::DescargaMasiva(fiel, options()).descargar(t, RFC, "X_01");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"/Autenticacion/Autenticacion.svc", autenticacion::SOAP_ACTION},
      {"/SolicitaDescargaService.svc", solicitar_descarga::SOAP_ACTION_EMITIDOS},
      {"/SolicitaDescargaService.svc", solicitar_descarga::SOAP_ACTION_RECIBIDOS},
      {"/VerificaSolicitudDescargaService.svc", verificar_descarga::SOAP_ACTION},
      {"/DescargaMasivaService.svc", descargar_paquete::SOAP_ACTION},
  };
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& r : fake.requests()) seen.emplace_back(r.path, r.soap_action);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

TEST_F(SoapClients, StatusListsPackagesInTheAnswersOrder) {
  const std::string t = token();
  test::Verificacion v;
  v.numero_cfdis = "12";
  // Packages are scripted out of order to show the client keeps the answer's order rather than
  // sorting.
  v.paquetes = {"ID_03", "ID_01", "ID_02"};
  test::Verificacion ninguno;
  ninguno.estado = "2";
  // Replies are used in turn: v first, then ninguno. Fields not set here give estado "3" and code
  // "5000".
  fake.script_verificaciones({v, ninguno});
  verificar_descarga::VerificaSolicitudDescarga client(fiel, options());
  auto r = client.verificar(t, RFC, "ID");
  EXPECT_EQ(r.paquetes, (std::vector<std::string>{"ID_03", "ID_01", "ID_02"}));
  EXPECT_EQ(r.estado_solicitud, "3");
  EXPECT_EQ(r.numero_cfdis, "12");
  EXPECT_EQ(r.codigo_estado_solicitud, "5000");
  auto r2 = client.verificar(t, RFC, "ID");
  EXPECT_TRUE(r2.paquetes.empty());
  EXPECT_EQ(r2.estado_solicitud, "2");
  // A reply without a CFDI count leaves numero_cfdis empty rather than "0".
  EXPECT_FALSE(r2.numero_cfdis.has_value());
}

// Wraps inner content in a SOAP 1.1 Envelope and Body.
std::string envelope(const std::string& inner) {
  return std::string("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>") + inner +
         "</s:Body></s:Envelope>";
}

const std::string FAULT = envelope(
    "<s:Fault><faultcode>a:InternalServiceFault</faultcode><faultstring>Falla interna del "
    "servicio</faultstring>"
    "</s:Fault>");

TEST_F(SoapClients, BadAnswersGiveTheirMessages) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;  // the start of the message
  };
  const std::string result_path = verificar_descarga::RESULT_XPATH;
  // A status other than 200 is an HTTP error quoting the start of the body even when that body is
  // a Fault. A missing result names RESULT_XPATH and then the body on a new line, and a DOCTYPE is
  // refused at parsing.
  const std::vector<Case> cases{
      {"500 with a fault is an HTTP error", 500, FAULT,
       "SatError: SAT HTTP error 500: " + FAULT.substr(0, 60)},
      {"200 with a fault", 200, FAULT, "SatError: SAT Fault: Falla interna del servicio"},
      {"no result", 200, envelope("<Otra xmlns=\"http://DescargaMasivaTerceros.sat.gob.mx\"/>"),
       "SatError: Result not found at " + result_path + "\n<s:Envelope"},
      {"not XML", 200, "<html><body>Servicio no disponible", "SatError: Error parsing SAT response: "},
      {"a DOCTYPE", 200, "<!DOCTYPE s:Envelope [<!ENTITY x \"y\">]>" + envelope(""),
       "SatError: Error parsing SAT response: El XML contiene una declaración DOCTYPE"},
      {"404", 404, "Not Found", "SatError: SAT HTTP error 404: Not Found"},
  };
  const std::string t = token();
  verificar_descarga::VerificaSolicitudDescarga client(fiel, options());
  for (const auto& c : cases) {
    // The raw reply serves only the next verifica: the call after the loop gets the normal "3"
    // again.
    fake.responder_crudo(Operacion::verifica, test::RespuestaCruda{c.status, c.body});
    const std::string failure = test::failure_of([&] { client.verificar(t, RFC, "ID"); });
    EXPECT_TRUE(failure.starts_with(c.expected)) << c.name << "\n" << failure;
  }
  // The client stays usable after every failure.
  EXPECT_EQ(client.verificar(t, RFC, "ID").estado_solicitud, "3");
}

TEST_F(SoapClients, AnErrorShowsAtMostFiveHundredCharactersOfTheAnswer) {
  const std::string t = token();
  // 600 characters of body are cut to the first 500 in the message.
  fake.responder_crudo(Operacion::verifica, {503, std::string(600, 'x')});
  verificar_descarga::VerificaSolicitudDescarga client(fiel, options());
  EXPECT_EQ(test::failure_of([&] { client.verificar(t, RFC, "ID"); }),
            "SatError: SAT HTTP error 503: " + std::string(500, 'x'));
}

TEST_F(SoapClients, NoAnswerIsAnHttpErrorWithTheTransportsMessage) {
  ClientOptions o = options();
  // Nothing listens on port 1, so there is no HTTP status and the message carries the transport's
  // own text after "SAT HTTP error: ".
  o.sat_base = "https://127.0.0.1:1";
  verificar_descarga::VerificaSolicitudDescarga client(fiel, o);
  const std::string failure = test::failure_of([&] { client.verificar("t", RFC, "ID"); });
  EXPECT_TRUE(failure.starts_with("SatError: SAT HTTP error: ")) << failure;
  EXPECT_GT(failure.size(), std::string("SatError: SAT HTTP error: ").size());
}

TEST_F(SoapClients, LogLinesCarryTheContextButNeverTheBodyOrTheToken) {
  std::ostringstream captured;
  log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));
  const std::string t = token();
  verificar_descarga::VerificaSolicitudDescarga client(fiel, options());
  client.verificar(t, RFC, "ID-LOG");
  fake.responder_crudo(Operacion::verifica, {200, FAULT});
  test::failure_of([&] { client.verificar(t, RFC, "ID-LOG"); });
  // The sink is reset before the captured stream is read and before it goes out of scope.
  log::set_sink_for_tests(nullptr);
  const std::string out = captured.str();
  const std::string url = fake.base_url() + "/VerificaSolicitudDescargaService.svc";
  EXPECT_NE(out.find("SAT SOAP request step=soap_request soap_action=" +
                     std::string(verificar_descarga::SOAP_ACTION) + " soap_url=" + url + " request_size="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("SAT SOAP response OK step=soap_request"), std::string::npos) << out;
  EXPECT_NE(out.find("response_status=200"), std::string::npos) << out;
  EXPECT_NE(out.find("sat_cod_estatus=5000 sat_mensaje=\"Solicitud Aceptada\""), std::string::npos) << out;
  EXPECT_NE(out.find("SAT SOAP Fault: Falla interna del servicio step=soap_request"), std::string::npos)
      << out;
  // The token, the request id and the start of the base64 certificate must not appear anywhere in
  // the log.
  EXPECT_EQ(out.find(t), std::string::npos);
  EXPECT_EQ(out.find("ID-LOG"), std::string::npos);
  EXPECT_EQ(out.find(fiel.certificate_b64().substr(0, 40)), std::string::npos);
}

TEST(RebaseUrl, ReplacesSchemeHostAndPortAndKeepsThePath) {
  struct Case {
    std::optional<std::string> base;
    std::string expected;
  };
  // Absent base keeps the URL; a base replaces scheme, host and port, its trailing slash is not
  // doubled, any path it has is dropped, and its scheme's letter case is kept.
  const std::string url = "https://cfdidescargamasiva.clouda.sat.gob.mx/DescargaMasivaService.svc";
  const std::vector<Case> cases{
      {std::nullopt, url},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/DescargaMasivaService.svc"},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443/DescargaMasivaService.svc"},
      {"HTTPS://localhost/otra/ruta", "HTTPS://localhost/DescargaMasivaService.svc"},
  };
  for (const auto& c : cases) EXPECT_EQ(rebase_url(url, c.base), c.expected) << c.base.value_or("(none)");
  // A base that does not use HTTPS is a ValueError quoting that base.
  EXPECT_EQ(test::failure_of([&] { rebase_url(url, std::string("http://127.0.0.1:80")); }),
            "ValueError: La dirección de los servicios del SAT debe usar HTTPS: http://127.0.0.1:80");
}

}  // namespace
}  // namespace orvanta::webservice
