/*
 * Exercises the CFDI reading layer through its public entry points: the status-query expression
 * builder, the UUID pattern check, parse_cfdi, parse_cfdi_full, extract_impuestos_summary and
 * CfdiXml, which parses once and serves every view. Documents come either from the cfdi_xml
 * builder, starting from CfdiFields defaults and changing one field at a time, or from
 * hand-written strings for edge cases. Failures are compared as the text failure_of returns, which
 * begins with the error kind, so both the kind and the exact Spanish messages are pinned. One
 * block of tests fixes the resource limits: external entities, entity expansion, byte size and
 * node count. The CfdiXml tests tie each view back to its free function, so the two paths must
 * change together.
 */
#include "app/core/cfdi/xml_parser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/base/errors.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/test_support.h"

namespace orvanta::xml_parser {
namespace {

using test::cfdi_xml;
using test::CfdiDocto;
using test::CfdiFields;
using test::CfdiPago;
using test::CfdiTax;

// A well-formed 36-character UUID; documents built from CfdiFields{} are expected to carry it, and
// hand-written documents insert it so the stamp's UUID check passes.
const std::string kUuid = "6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B";

using test::failure_of;

// --- status-query expression and UUID pattern ---

TEST(Expresion, AddressWithParametersInOrderAndShortSeal) {
  // The five parameters appear in the order id, re, rr, tt, fe, and only the seal's last eight
  // characters are kept: "abcdefghXYZ12345" has 16 characters, so fe=XYZ12345.
  EXPECT_EQ(build_expresion_impresa("U-1", "AAA010101AAA", "BBB010101BBB", "1160.00", "abcdefghXYZ12345"),
            "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx"
            "?id=U-1&re=AAA010101AAA&rr=BBB010101BBB&tt=1160.00&fe=XYZ12345");
}

// The total is copied verbatim with no reformatting, so "1160" does not become "1160.00".
TEST(Expresion, TotalIsKeptAsWritten) {
  // The search includes the trailing '&' so that it matches the whole tt value and not just a
  // prefix of it.
  EXPECT_NE(build_expresion_impresa("u", "e", "r", "1160", "s").find("&tt=1160&"), std::string::npos);
  EXPECT_NE(build_expresion_impresa("u", "e", "r", "1160.000000", "s").find("&tt=1160.000000&"),
            std::string::npos);
}

TEST(Expresion, ShortAndEmptySeals) {
  // Returns everything after "&fe=", which is four characters long; fe is the last parameter, so
  // this is exactly the seal fragment.
  auto fe = [](const std::string& sello) {
    std::string e = build_expresion_impresa("u", "e", "r", "1", sello);
    return e.substr(e.find("&fe=") + 4);
  };
  // A seal shorter than eight characters is kept whole rather than padded or rejected.
  EXPECT_EQ(fe("abcde"), "abcde");
  // Exactly eight characters are kept unchanged.
  EXPECT_EQ(fe("12345678"), "12345678");
  // With nine characters, only the first is dropped.
  EXPECT_EQ(fe("012345678"), "12345678");
  // An empty seal gives an empty fe. In the next case, "xxñandú==a" has 10 characters but 12 UTF-8
  // bytes, so a cut by bytes would give a different result.
  EXPECT_EQ(fe(""), "");
  // Characters, not bytes.
  EXPECT_EQ(fe("xxñandú==a"), "ñandú==a");
}

// The part after VERIFICACION_URL is compared, and it shows that spaces, '&', '+', '/' and '='
// from the inputs are inserted raw.
TEST(Expresion, NothingIsUrlEncoded) {
  EXPECT_EQ(
      build_expresion_impresa("a b", "Ñ&1", "R", "1", "+/=").substr(std::string(VERIFICACION_URL).size()),
      "?id=a b&re=Ñ&1&rr=R&tt=1&fe=+/=");
}

// Hex digits are accepted in lower case, upper case, and a mix of the two within one value.
TEST(IsValidUuid, AcceptsBothLetterCases) {
  EXPECT_TRUE(is_valid_uuid("6b9f3e2a-1c4d-4e5f-8a7b-9c0d1e2f3a4b"));
  EXPECT_TRUE(is_valid_uuid("6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B"));
  EXPECT_TRUE(is_valid_uuid("6B9F3E2A-1c4d-4E5F-8A7B-9C0D1E2F3A4B"));
}

// Each rejected value differs from a valid UUID in only one respect: length, hyphen position or
// character set.
TEST(IsValidUuid, RefusesEverythingElse) {
  EXPECT_FALSE(is_valid_uuid(""));
  EXPECT_FALSE(is_valid_uuid("6B9F3E2A1-C4D-4E5F-8A7B-9C0D1E2F3A4B"));   // hyphen out of place, 36 chars
  EXPECT_FALSE(is_valid_uuid("6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4G"));   // not hexadecimal
  EXPECT_FALSE(is_valid_uuid("6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4"));    // 35
  EXPECT_FALSE(is_valid_uuid("6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B0"));  // 37
  // This value is 36 characters long with its hyphens in the right places, but the braces are not
  // hexadecimal.
  EXPECT_FALSE(is_valid_uuid("{B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4}"));
}

// --- parse_cfdi ---

TEST(ParseCfdi, ReadsAnInvoice40) {
  // Every ParsedCfdi field is read from the builder's default invoice. The expression is assembled
  // from the stamp UUID, both RFCs, the total as written, and the last eight characters of the
  // seal, "XyZ12345".
  ParsedCfdi p = parse_cfdi(cfdi_xml(CfdiFields{}));
  EXPECT_EQ(p.uuid, kUuid);
  EXPECT_EQ(p.serie, "A");
  EXPECT_EQ(p.folio, "100");
  EXPECT_EQ(p.rfc_emisor, "EKU9003173C9");
  EXPECT_EQ(p.rfc_receptor, "URE180429TM6");
  EXPECT_EQ(p.nombre_emisor, "ESCUELA KEMPER URGATE");
  EXPECT_EQ(p.nombre_receptor, "UNIVERSIDAD ROBOTICA ESPAÑOLA");
  EXPECT_EQ(p.total, "1160.00");
  EXPECT_EQ(p.sello, "c2VsbG9EZWxFbWlzb3JQYXJhUHJ1ZWJhcw==XyZ12345");
  EXPECT_EQ(p.fecha, "2024-03-15T10:20:30");
  EXPECT_EQ(p.tipo_comprobante, "I");
  EXPECT_EQ(p.version, "4.0");
  EXPECT_EQ(p.forma_pago, "03");
  EXPECT_EQ(p.metodo_pago, "PUE");
  EXPECT_EQ(p.expresion_impresa, "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?id=" +
                                     kUuid + "&re=EKU9003173C9&rr=URE180429TM6&tt=1160.00&fe=XyZ12345");
}

// A 3.3 document is read by the same lookup as a 4.0 one; only the version string differs.
TEST(ParseCfdi, Reads33ByTheSameRules) {
  CfdiFields s;
  s.version = "3.3";
  ParsedCfdi p = parse_cfdi(cfdi_xml(s));
  EXPECT_EQ(p.version, "3.3");
  EXPECT_EQ(p.uuid, kUuid);
  EXPECT_EQ(p.rfc_emisor, "EKU9003173C9");
}

// Only the stamp's UUID is given. Version defaults to "3.3" and total to "0", while text fields
// default to empty, so the expression is built with empty re, rr and fe and with tt=0.
TEST(ParseCfdi, DefaultsWhenAttributesAreAbsent) {
  ParsedCfdi p = parse_cfdi("<Comprobante><Complemento><TimbreFiscalDigital UUID=\"" + kUuid +
                            "\"/></Complemento></Comprobante>");
  EXPECT_EQ(p.version, "3.3");
  EXPECT_EQ(p.total, "0");
  EXPECT_EQ(p.serie, "");
  EXPECT_EQ(p.rfc_emisor, "");
  EXPECT_EQ(p.sello, "");
  EXPECT_EQ(p.expresion_impresa, "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?id=" +
                                     kUuid + "&re=&rr=&tt=0&fe=");
}

// A lookup tells an absent attribute from an empty one, and defaults apply only when the attribute
// is absent.
TEST(ParseCfdi, PresentButEmptyIsEmptyNotTheDefault) {
  ParsedCfdi p = parse_cfdi("<Comprobante Version=\"\" Total=\"\"><TimbreFiscalDigital UUID=\"" + kUuid +
                            "\"/></Comprobante>");
  EXPECT_EQ(p.version, "");
  EXPECT_EQ(p.total, "");
}

// The same body is generated with each prefix: no prefix, the cfdi prefix on a SAT namespace, an
// arbitrary prefix on another namespace, and a default namespace. Elements are matched by local
// name whatever their namespace, and the stamp always uses a different prefix, t.
TEST(ParseCfdi, AnyPrefixOrNoneReadsTheSame) {
  const std::string body =
      "<{p}Emisor Rfc=\"AAA010101AAA\"/><{p}Receptor Rfc=\"BBB010101BBB\"/>"
      "<{p}Complemento><t:TimbreFiscalDigital xmlns:t=\"urn:t\" UUID=\"" +
      kUuid + "\" SelloCFD=\"12345678\"/></{p}Complemento>";
  auto doc = [&](const std::string& open, const std::string& prefix) {
    std::string b = body;
    // Replaces every three-character "{p}" placeholder in turn; i is assigned in the loop
    // condition before any use.
    for (size_t i; (i = b.find("{p}")) != std::string::npos;) b.replace(i, 3, prefix);
    return open + b + "</" + prefix + "Comprobante>";
  };
  for (const auto& xml :
       {doc("<Comprobante Total=\"5\">", ""),
        doc("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Total=\"5\">", "cfdi:"),
        doc("<x:Comprobante xmlns:x=\"urn:other\" Total=\"5\">", "x:"),
        doc("<Comprobante xmlns=\"http://www.sat.gob.mx/cfd/3\" Total=\"5\">", "")}) {
    ParsedCfdi p = parse_cfdi(xml);
    EXPECT_EQ(p.rfc_emisor, "AAA010101AAA") << xml;
    EXPECT_EQ(p.rfc_receptor, "BBB010101BBB") << xml;
    EXPECT_EQ(p.total, "5") << xml;
    EXPECT_EQ(p.sello, "12345678") << xml;
  }
}

// The Comprobante is searched for below the root, not only at the root.
TEST(ParseCfdi, ComprobanteBelowTheRootIsFound) {
  ParsedCfdi p = parse_cfdi("<envelope><Comprobante Total=\"7\"><TimbreFiscalDigital UUID=\"" + kUuid +
                            "\"/></Comprobante></envelope>");
  EXPECT_EQ(p.total, "7");
}

// Comments and processing instructions sitting among the Comprobante's children are skipped when
// its direct children are looked up.
TEST(ParseCfdi, CommentsAndProcessingInstructionsDoNotDisturbChildLookup) {
  ParsedCfdi p = parse_cfdi(
      "<Comprobante><!-- emisor --><?pi x?><Emisor Rfc=\"AAA010101AAA\"/><!-- r -->"
      "<Receptor Rfc=\"BBB010101BBB\"/><TimbreFiscalDigital UUID=\"" +
      kUuid + "\"/></Comprobante>");
  EXPECT_EQ(p.rfc_emisor, "AAA010101AAA");
  EXPECT_EQ(p.rfc_receptor, "BBB010101BBB");
}

// An Emisor nested inside an Addenda is not taken, so the RFC falls back to its empty default.
TEST(ParseCfdi, EmisorIsOnlyADirectChildOfComprobante) {
  ParsedCfdi p = parse_cfdi(
      "<Comprobante><Addenda><Emisor Rfc=\"NOPE\"/></Addenda>"
      "<TimbreFiscalDigital UUID=\"" +
      kUuid + "\"/></Comprobante>");
  EXPECT_EQ(p.rfc_emisor, "");
}

// An exact-case match wins. Without one, the first case-insensitive match in document order is
// used: total="9" comes before TOTAL="8", so the result is "9". In the second document, Total="8"
// matches exactly and beats the earlier total="9".
TEST(ParseCfdi, AttributeNamesIgnoreLetterCaseWhenNoExactMatch) {
  ParsedCfdi p = parse_cfdi("<Comprobante total=\"9\" TOTAL=\"8\"><TimbreFiscalDigital uuid=\"" + kUuid +
                            "\" selloCFD=\"abcdefghijkl\"/></Comprobante>");
  EXPECT_EQ(p.uuid, kUuid);
  EXPECT_EQ(p.sello, "abcdefghijkl");
  EXPECT_EQ(p.total, "9");  // the first one in document order
  ParsedCfdi exact = parse_cfdi("<Comprobante total=\"9\" Total=\"8\"><TimbreFiscalDigital UUID=\"" + kUuid +
                                "\"/></Comprobante>");
  EXPECT_EQ(exact.total, "8");
}

// A prefixed attribute never matches, even when its local name does; Total therefore keeps its
// default "0" and Serie its empty default.
TEST(ParseCfdi, AttributesInANamespaceNeverMatch) {
  ParsedCfdi p = parse_cfdi(
      "<Comprobante xmlns:z=\"urn:z\" z:Total=\"9\" z:Serie=\"Z\"><TimbreFiscalDigital "
      "UUID=\"" +
      kUuid + "\"/></Comprobante>");
  EXPECT_EQ(p.total, "0");
  EXPECT_EQ(p.serie, "");
}

// The chain runs from SelloCFD on the stamp, to SelloCFDI on the stamp, to Sello on the
// Comprobante.
TEST(ParseCfdi, SealFallsBackToSelloCfdiThenToTheComprobante) {
  auto sello = [](const std::string& timbre_attrs) {
    return parse_cfdi("<Comprobante Sello=\"COMPROBANTE\"><TimbreFiscalDigital UUID=\"" + kUuid + "\" " +
                      timbre_attrs + "/></Comprobante>")
        .sello;
  };
  EXPECT_EQ(sello("SelloCFD=\"CFD\" SelloCFDI=\"CFDI\""), "CFD");
  // An empty SelloCFD counts as missing here, so SelloCFDI is used. This differs from version and
  // total, where an empty value is kept.
  EXPECT_EQ(sello("SelloCFD=\"\" SelloCFDI=\"CFDI\""), "CFDI");
  EXPECT_EQ(sello("SelloCFDI=\"CFDI\""), "CFDI");
  EXPECT_EQ(sello(""), "COMPROBANTE");
}

// Only the "XmlSyntaxError: " prefix is checked for malformed or empty input, because the rest of
// that text is libxml2's message. The semantic failures are compared in full.
TEST(ParseCfdi, Failures) {
  EXPECT_EQ(failure_of([] { parse_cfdi("<a><b></a>"); }).rfind("XmlSyntaxError: ", 0), 0u);
  EXPECT_EQ(failure_of([] { parse_cfdi(""); }).rfind("XmlSyntaxError: ", 0), 0u);
  EXPECT_EQ(failure_of([] { parse_cfdi("<Factura/>"); }),
            "ValueError: No se encontró el nodo Comprobante en el XML");
  CfdiFields sin_timbre;
  sin_timbre.timbre = false;
  EXPECT_EQ(failure_of([&] { parse_cfdi(cfdi_xml(sin_timbre)); }),
            "ValueError: No se encontró el TimbreFiscalDigital en el XML");
  // A stamp with no UUID attribute fails the UUID check with an empty value after the colon.
  EXPECT_EQ(failure_of([] { parse_cfdi("<Comprobante><TimbreFiscalDigital/></Comprobante>"); }),
            "ValueError: UUID inválido: ");
  CfdiFields corto;
  // 35 characters, one short of the required length, and the message echoes the value.
  corto.uuid = kUuid.substr(0, 35);
  EXPECT_EQ(failure_of([&] { parse_cfdi(cfdi_xml(corto)); }), "ValueError: UUID inválido: " + corto.uuid);
}

// parse_cfdi checks only that the UUID has 36 characters, not the hexadecimal pattern that
// is_valid_uuid applies, so a UUID made of 'z' characters is returned as it stands.
TEST(ParseCfdi, OnlyTheLengthOfTheUuidIsTested) {
  const std::string odd = "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz";
  CfdiFields s;
  s.uuid = odd;
  EXPECT_EQ(parse_cfdi(cfdi_xml(s)).uuid, odd);
}

TEST(ParseCfdi, SyntaxErrorCarriesLibxml2sMessage) {
  std::string f = failure_of([] { parse_cfdi("<Comprobante>\n<Emisor></Comprobante>"); });
  EXPECT_NE(f.find("Opening and ending tag mismatch"), std::string::npos) << f;
  EXPECT_NE(f.find("line 2"), std::string::npos) << f;
}

// Namespace errors such as an undeclared prefix are fatal, not warnings.
TEST(ParseCfdi, UndeclaredPrefixIsASyntaxError) {
  EXPECT_EQ(failure_of([] { parse_cfdi("<cfdi:Comprobante/>"); }).rfind("XmlSyntaxError: ", 0), 0u);
}

TEST(ParseCfdi, ExternalEntitiesAreNeitherLoadedNorSubstituted) {
  // An external entity pointing at a local file must not pull the file's content in.
  const std::string xml =
      "<?xml version=\"1.0\"?><!DOCTYPE Comprobante [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
      "<Comprobante Serie=\"A\"><Emisor Nombre=\"n\">&x;</Emisor><TimbreFiscalDigital UUID=\"" +
      kUuid + "\"/></Comprobante>";
  // The parse must succeed without reading the referenced file or replacing &x; with its content.
  ParsedCfdi p = parse_cfdi(xml);
  // The Serie and Nombre attributes read exactly as written, unaffected by the entity reference in
  // the element text.
  EXPECT_EQ(p.serie, "A");
  EXPECT_EQ(p.nombre_emisor, "n");
}

// The external DTD, the external parameter entity and the external general entity all point at files
// that are not well-formed: had any of them been read, the document would fail.
TEST(ParseCfdi, ExternalDtdAndEntitiesAreNeverRead) {
  // Both files are deliberately malformed: an unclosed tag and a DTD whose entity value never
  // ends.
  test::TempDir dir;
  test::write_file(dir / "roto.txt", "<roto");
  test::write_file(dir / "roto.dtd", "<!ENTITY % x \"");
  const std::string ent = "file://" + (dir / "roto.txt").string();
  const std::string dtd = "file://" + (dir / "roto.dtd").string();
  // The document names roto.dtd as its external subset, declares an external general entity and an
  // external parameter entity, expands %pe; inside the internal subset, and uses &ext; in the
  // Addenda.
  const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Comprobante SYSTEM \"" + dtd +
                          "\" [\n<!ENTITY ext SYSTEM \"" + ent + "\">\n<!ENTITY % pe SYSTEM \"" + dtd +
                          "\">\n%pe;\n]>\n<Comprobante Serie=\"S\"><Addenda>&ext;</Addenda>"
                          "<TimbreFiscalDigital UUID=\"" +
                          kUuid + "\"/></Comprobante>";
  // Because a read of any of those three files would break the parse, the values returned here
  // show that none was loaded.
  ParsedCfdi p = parse_cfdi(xml);
  EXPECT_EQ(p.serie, "S");
  EXPECT_EQ(p.uuid, kUuid);
}

TEST(ParseCfdi, ExternalEntityInAnAttributeIsASyntaxError) {
  const std::string xml =
      "<!DOCTYPE Comprobante [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
      "<Comprobante Serie=\"&x;\"><TimbreFiscalDigital UUID=\"" +
      kUuid + "\"/></Comprobante>";
  // XML does not allow an external entity reference inside an attribute value, so this must fail
  // at parse time rather than yield an empty Serie.
  EXPECT_EQ(failure_of([&] { parse_cfdi(xml); }).rfind("XmlSyntaxError: ", 0), 0u);
}

// Entities the document declares for itself are text it chose to abbreviate: they read as their text.
TEST(ParseCfdi, InternalEntitiesInAttributesReadAsTheirText) {
  const std::string xml =
      "<!DOCTYPE Comprobante [<!ENTITY razon \"Compañía &amp; Hijos\"><!ENTITY sa \"&razon; SA\">]>"
      "<Comprobante><Emisor Nombre=\"&sa; de CV\" Rfc=\"&#65;AA010101AAA\"/>"
      "<TimbreFiscalDigital UUID=\"" +
      kUuid + "\"/></Comprobante>";
  // sa expands through razon, and &amp; inside the entity value comes out as '&'. The character
  // reference &#65; gives the leading 'A' of the RFC.
  ParsedCfdi p = parse_cfdi(xml);
  EXPECT_EQ(p.nombre_emisor, "Compañía & Hijos SA de CV");
  EXPECT_EQ(p.rfc_emisor, "AAA010101AAA");
}

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A few kilobytes that expand to gigabytes: either libxml2 refuses the nesting when it parses, or the
// reader refuses the expansion when it reads the attribute. Either way one clear failure, quickly.
TEST(ParseCfdi, EntityExpansionBombsFail) {
  // The stamp is shared by all three documents so that expansion is the only reason any of them
  // can fail.
  const std::string timbre = "<TimbreFiscalDigital UUID=\"" + kUuid + "\"/>";
  // l0 is 80 characters, and each of l1 to l9 holds ten references to the level below, so &l9;
  // would expand to 80 × 10^9 characters.
  std::string laughs = "<!DOCTYPE Comprobante [<!ENTITY l0 \"" + std::string(80, 'a') + "\">";
  for (int i = 1; i <= 9; ++i)
    laughs +=
        "<!ENTITY l" + std::to_string(i) + " \"" + repeated("&l" + std::to_string(i - 1) + ";", 10) + "\">";
  laughs += "]><Comprobante Total=\"&l9;\">" + timbre + "</Comprobante>";

  // Each reference is cheap to parse; 20000 of one 50 KB entity are a gigabyte when read.
  const std::string wide = "<!DOCTYPE Comprobante [<!ENTITY e \"" + std::string(50000, 'a') +
                           "\">]><Comprobante Total=\"" + repeated("&e;", 20000) + "\">" + timbre +
                           "</Comprobante>";
  // 100 concepts, each with 10 references to a 50000-character entity, give 500000 characters per
  // Descripcion and 50 million in all.
  const std::string deep_in_concepts =
      "<!DOCTYPE Comprobante [<!ENTITY e \"" + std::string(50000, 'a') + "\">]><Comprobante><Conceptos>" +
      repeated("<Concepto Descripcion=\"" + repeated("&e;", 10) + "\"/>", 100) + "</Conceptos>" + timbre +
      "</Comprobante>";

  // libxml2 refuses the nested form itself, so the failure is a syntax error rather than the
  // reader's ValueError.
  EXPECT_EQ(failure_of([&] { parse_cfdi(laughs); }).rfind("XmlSyntaxError: ", 0), 0u);
  const std::string refused = "ValueError: El XML declara entidades que se expanden más allá del límite";
  // The prefix is checked with rfind at position 0, and on mismatch the whole failure text is
  // printed.
  EXPECT_EQ(failure_of([&] { parse_cfdi(wide); }).rfind(refused, 0), 0u)
      << failure_of([&] { parse_cfdi(wide); });
  EXPECT_EQ(failure_of([&] { parse_cfdi_full(wide); }).rfind(refused, 0), 0u);
  // Each concept alone is within the budget; the budget is for the whole view of the document.
  EXPECT_EQ(failure_of([&] { parse_cfdi_full(deep_in_concepts); }).rfind(refused, 0), 0u);
  // parse_cfdi reads no concept descriptions, so the same document that overruns parse_cfdi_full's
  // budget stays within its own.
  EXPECT_NO_THROW(parse_cfdi(deep_in_concepts));
}

TEST(ParseCfdi, DocumentsLargerThanTheLimitAreRefusedBeforeParsing) {
  // A Serie of exactly MAX_XML_BYTES characters plus the surrounding markup puts the document over
  // the limit, and it is refused before libxml2 sees it.
  const std::string big = "<Comprobante Serie=\"" + std::string(MAX_XML_BYTES, 'a') + "\"/>";
  EXPECT_EQ(failure_of([&] { parse_cfdi(big); }), "ValueError: El XML excede el tamaño máximo de 64 MB");
  EXPECT_EQ(failure_of([&] { parse_cfdi_full(big); }), "ValueError: El XML excede el tamaño máximo de 64 MB");
  // The summary gives zeros instead of failing, as it does for malformed input.
  EXPECT_DOUBLE_EQ(extract_impuestos_summary(big).total_impuestos, 0.0);
}

// Well within the byte limit, a document of millions of tiny elements would build a tree of gigabytes:
// it is refused as soon as the tree reaches the node limit.
TEST(ParseCfdi, DocumentsOfTooManyNodesAreRefused) {
  std::string addenda;
  // Each "<a/>" is four bytes, so the reserve fits the whole Addenda.
  addenda.reserve(xml::MAX_NODES * 4);
  for (std::size_t i = 0; i < xml::MAX_NODES; ++i) addenda += "<a/>";
  // MAX_NODES empty elements, plus the Comprobante, its Total attribute, the Addenda and the
  // stamp, together exceed the node limit while staying far below the byte limit.
  const std::string xml = "<Comprobante Total=\"1\"><Addenda>" + addenda +
                          "</Addenda><TimbreFiscalDigital UUID=\"" + kUuid + "\"/></Comprobante>";
  const std::string refused =
      "ValueError: El XML excede el máximo de 1000000 nodos (elementos, atributos y "
      "textos) por documento; no se leerá";
  EXPECT_EQ(failure_of([&] { parse_cfdi(xml); }), refused);
  // Constructing CfdiXml already fails, so the limit applies while the tree is built, not when a
  // view is read.
  EXPECT_EQ(failure_of([&] { CfdiXml doc(xml); }), refused);
  EXPECT_DOUBLE_EQ(extract_impuestos_summary(xml).total_impuestos, 0.0);
}

TEST(ParseCfdi, TextInputEncodedAsUtf8) {
  // Text that is already UTF-8 passes through unchanged.
  ParsedCfdi p = parse_cfdi("<Comprobante><Emisor Nombre=\"Compañía Ñandú\"/><TimbreFiscalDigital UUID=\"" +
                            kUuid + "\"/></Comprobante>");
  EXPECT_EQ(p.nombre_emisor, "Compañía Ñandú");
}

TEST(ParseCfdi, Latin1DeclaredDocumentIsConvertedToUtf8) {
  // The literal is split after \xed because a hex escape keeps consuming hex digits, and "\xeda"
  // would be read as a single escape. The two Latin-1 bytes must come out as UTF-8 ñ and í.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Comprobante><Emisor Nombre=\"Compa\xf1\xed"
      "a\"/>"
      "<TimbreFiscalDigital UUID=\"" +
      kUuid + "\"/></Comprobante>";
  EXPECT_EQ(parse_cfdi(xml).nombre_emisor, "Compañía");
}

// --- parse_cfdi_full ---

TEST(ParseCfdiFull, ReadsEveryField) {
  CfdiFields s;
  // Adds one Comprobante-level withholding of tax 001 for 100.00 with no Base.
  s.retenciones = {CfdiTax{"001", "100.00", std::nullopt}};
  CfdiFull f = parse_cfdi_full(cfdi_xml(s));
  EXPECT_EQ(f.version, "4.0");
  EXPECT_EQ(f.serie, "A");
  EXPECT_EQ(f.folio, "100");
  EXPECT_EQ(f.uuid, kUuid);
  EXPECT_EQ(f.fecha, "2024-03-15T10:20:30");
  EXPECT_EQ(f.tipoComprobante, "I");
  EXPECT_EQ(f.moneda, "MXN");
  EXPECT_EQ(f.tipoCambio, "1");
  EXPECT_EQ(f.formaPago, "03");
  EXPECT_EQ(f.metodoPago, "PUE");
  EXPECT_EQ(f.rfcEmisor, "EKU9003173C9");
  EXPECT_EQ(f.nombreEmisor, "ESCUELA KEMPER URGATE");
  EXPECT_EQ(f.regimenFiscalEmisor, "601");
  EXPECT_EQ(f.rfcReceptor, "URE180429TM6");
  EXPECT_EQ(f.regimenFiscalReceptor, "601");
  EXPECT_EQ(f.usoCfdi, "G03");
  EXPECT_EQ(f.total, "1160.00");
  EXPECT_EQ(f.subtotal, "1000.00");
  EXPECT_EQ(f.descuento, "0");
  EXPECT_EQ(f.impuestosTrasladados, "160.00");
  EXPECT_EQ(f.impuestosRetenidos, "100.00");
  ASSERT_EQ(f.conceptos.size(), 1u);
  EXPECT_EQ(f.conceptos[0].claveProdServ, "01010101");
  EXPECT_EQ(f.conceptos[0].importe, "1000.00");
  // A concept's absent descuento is empty, while the Comprobante's absent Descuento is "0".
  EXPECT_EQ(f.conceptos[0].descuento, "");
  ASSERT_EQ(f.traslados.size(), 1u);
  EXPECT_EQ(f.traslados[0].base, "1000.00");
  EXPECT_EQ(f.traslados[0].impuesto, "002");
  EXPECT_EQ(f.traslados[0].tipoFactor, "Tasa");
  EXPECT_EQ(f.traslados[0].tasaOCuota, "0.160000");
  EXPECT_EQ(f.traslados[0].importe, "160.00");
  ASSERT_EQ(f.retenciones.size(), 1u);
  // The base is "0" and not empty because of the absent Base attribute.
  EXPECT_EQ(f.retenciones[0].base, "0");  // Comprobante-level withholdings carry no Base
  EXPECT_EQ(f.retenciones[0].impuesto, "001");
  EXPECT_EQ(f.selloCfd, s.sello);
  EXPECT_EQ(f.selloSat, "c2VsbG9EZWxTQVQ=");
  // The full view must build the same expression as parse_cfdi for a stamped document.
  EXPECT_EQ(f.expresionImpresa, parse_cfdi(cfdi_xml(s)).expresion_impresa);
  EXPECT_TRUE(f.doctosRelacionados.empty());
  // Non-payment documents have no related documents, and the payment total defaults to "0".
  EXPECT_EQ(f.montoTotalPagos, "0");
}

TEST(ParseCfdiFull, JsonKeysInOrder) {
  // Object keys keep insertion order, so the JSON lists the struct's fields in declaration order,
  // in camelCase.
  json::Json j = to_json(parse_cfdi_full(cfdi_xml(CfdiFields{})));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version",
                                            "serie",
                                            "folio",
                                            "uuid",
                                            "fecha",
                                            "tipoComprobante",
                                            "moneda",
                                            "tipoCambio",
                                            "formaPago",
                                            "metodoPago",
                                            "rfcEmisor",
                                            "nombreEmisor",
                                            "regimenFiscalEmisor",
                                            "rfcReceptor",
                                            "nombreReceptor",
                                            "regimenFiscalReceptor",
                                            "usoCfdi",
                                            "total",
                                            "subtotal",
                                            "descuento",
                                            "impuestosTrasladados",
                                            "impuestosRetenidos",
                                            "conceptos",
                                            "traslados",
                                            "retenciones",
                                            "selloCfd",
                                            "selloSat",
                                            "expresionImpresa",
                                            "doctosRelacionados",
                                            "montoTotalPagos"}));
  // Each concept tax serializes with exactly these five keys in this order.
  EXPECT_EQ(
      j["conceptos"][0]["impuestos"][0].dump(),
      R"({"base":"1000.00","impuesto":"002","tipoFactor":"Tasa","tasaOCuota":"0.160000","importe":"160.00"})");
}

TEST(ParseCfdiFull, MissingStampLeavesItsFieldsEmpty) {
  CfdiFields s;
  s.timbre = false;
  // parse_cfdi_full does not require a stamp, unlike parse_cfdi, which fails with "No se encontró
  // el TimbreFiscalDigital".
  CfdiFull f = parse_cfdi_full(cfdi_xml(s));
  EXPECT_EQ(f.uuid, "");
  EXPECT_EQ(f.selloSat, "");
  // The seal comes from the Comprobante.
  EXPECT_EQ(f.expresionImpresa,
            "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx?id=&re=EKU9003173C9"
            "&rr=URE180429TM6&tt=1160.00&fe=XyZ12345");
}

TEST(ParseCfdiFull, SealDoesNotTrySelloCfdi) {
  CfdiFull f = parse_cfdi_full(
      "<Comprobante Sello=\"COMPROBANTE\"><TimbreFiscalDigital UUID=\"u\" "
      "SelloCFDI=\"TIMBRECFDI\"/></Comprobante>");
  // The full view skips SelloCFDI and goes straight to the Comprobante's Sello: "COMPROBANTE" has
  // 11 characters, so fe is "PROBANTE". The UUID "u" passes because the full view does not check
  // it.
  EXPECT_EQ(f.expresionImpresa.substr(f.expresionImpresa.find("&fe=")), "&fe=PROBANTE");
}

TEST(ParseCfdiFull, Defaults) {
  // An empty Comprobante with no stamp reads without failing. Currency defaults to MXN and
  // exchange rate to "1", and every amount defaults to the text "0".
  CfdiFull f = parse_cfdi_full("<Comprobante/>");
  EXPECT_EQ(f.version, "3.3");
  EXPECT_EQ(f.moneda, "MXN");
  EXPECT_EQ(f.tipoCambio, "1");
  EXPECT_EQ(f.total, "0");
  EXPECT_EQ(f.subtotal, "0");
  EXPECT_EQ(f.descuento, "0");
  EXPECT_EQ(f.impuestosTrasladados, "0");
  EXPECT_EQ(f.impuestosRetenidos, "0");
  EXPECT_TRUE(f.conceptos.empty());
  EXPECT_TRUE(f.traslados.empty());
  EXPECT_TRUE(f.retenciones.empty());
  EXPECT_EQ(f.montoTotalPagos, "0");
}

TEST(ParseCfdiFull, Failures) {
  // An unclosed Comprobante is a syntax error here too, and a missing Comprobante fails with the
  // same message as parse_cfdi.
  EXPECT_EQ(failure_of([] { parse_cfdi_full("<Comprobante>"); }).rfind("XmlSyntaxError: ", 0), 0u);
  EXPECT_EQ(failure_of([] { parse_cfdi_full("<Otro/>"); }),
            "ValueError: No se encontró el nodo Comprobante en el XML");
}

TEST(ParseCfdiFull, AmountsThatAreNotNumbersAreReturnedAsText) {
  // Amounts in the full view are strings that are never checked as numbers; the summary, by
  // contrast, fails on the same value.
  CfdiFull f = parse_cfdi_full(
      "<Comprobante><Impuestos><Traslados><Traslado Importe=\"abc\"/></Traslados>"
      "</Impuestos></Comprobante>");
  EXPECT_EQ(f.traslados.at(0).importe, "abc");
}

// Concept 1 has both a transfer and a withholding, concept 2 only a withholding, and concept 3 no
// taxes. Only one transfer, of "16.00", sits at the Comprobante level, and its text differs from
// concept 1's "16" so the tests can tell the two apart.
const std::string kConceptTaxes = R"(<Comprobante>
  <Conceptos>
    <Concepto ClaveProdServ="1" Importe="100">
      <Impuestos>
        <Traslados><Traslado Base="100" Impuesto="002" Importe="16"/></Traslados>
        <Retenciones><Retencion Base="100" Impuesto="001" Importe="10"/></Retenciones>
      </Impuestos>
    </Concepto>
    <Concepto ClaveProdServ="2">
      <Impuestos>
        <Retenciones><Retencion Base="50" Impuesto="002" Importe="5.33"/></Retenciones>
      </Impuestos>
    </Concepto>
    <Concepto ClaveProdServ="3"/>
  </Conceptos>
  <Impuestos TotalImpuestosTrasladados="16.00">
    <Traslados><Traslado Base="100" Impuesto="002" Importe="16.00"/></Traslados>
  </Impuestos>
</Comprobante>)";

TEST(ParseCfdiFull, ConceptsListTheirTransfersOrElseTheirWithholdings) {
  // Concept 1 lists only its 002 transfer of "16" and drops its withholding. Concept 2, having no
  // transfers, lists its withholding of "5.33", and concept 3 lists nothing.
  CfdiFull f = parse_cfdi_full(kConceptTaxes);
  ASSERT_EQ(f.conceptos.size(), 3u);
  ASSERT_EQ(f.conceptos[0].impuestos.size(), 1u);
  EXPECT_EQ(f.conceptos[0].impuestos[0].impuesto, "002");
  EXPECT_EQ(f.conceptos[0].impuestos[0].importe, "16");
  ASSERT_EQ(f.conceptos[1].impuestos.size(), 1u);
  EXPECT_EQ(f.conceptos[1].impuestos[0].importe, "5.33");
  EXPECT_TRUE(f.conceptos[2].impuestos.empty());
}

TEST(ParseCfdiFull, ConceptTaxesNeverReachTheComprobanteLists) {
  // The Comprobante lists come only from the Comprobante's own Impuestos: "16.00", not the
  // concept's "16". Retenciones stays empty although two concepts carry withholdings.
  CfdiFull f = parse_cfdi_full(kConceptTaxes);
  ASSERT_EQ(f.traslados.size(), 1u);
  EXPECT_EQ(f.traslados[0].importe, "16.00");
  EXPECT_TRUE(f.retenciones.empty());
}

TEST(ParseCfdiFull, ConceptsAtAnyDepthUnderConceptos) {
  // A Concept wrapped in an intermediate element still counts, and concepts keep document order.
  CfdiFull f = parse_cfdi_full(
      "<Comprobante><Conceptos><Grupo><Concepto ClaveProdServ=\"1\"/></Grupo>"
      "<Concepto ClaveProdServ=\"2\"/></Conceptos></Comprobante>");
  ASSERT_EQ(f.conceptos.size(), 2u);
  EXPECT_EQ(f.conceptos[0].claveProdServ, "1");
  EXPECT_EQ(f.conceptos[1].claveProdServ, "2");
}

TEST(ParseCfdiFull, PaymentWithTwoPagosOfTwoDocumentsEach) {
  auto docto = [](const std::string& id, const std::string& parcialidad) {
    CfdiDocto d;
    d.id_documento = id;
    d.num_parcialidad = parcialidad;
    return d;
  };
  // The related documents of both Pago elements are flattened into one list in document order: F1,
  // F2, F3, F4.
  CfdiFields s = CfdiFields::pago({CfdiPago{"100", {docto("F1", "1"), docto("F2", "2")}},
                                   CfdiPago{"200", {docto("F3", "1"), docto("F4", "3")}}});
  s.monto_total_pagos = "300.00";
  CfdiFull f = parse_cfdi_full(cfdi_xml(s));
  ASSERT_EQ(f.doctosRelacionados.size(), 4u);
  EXPECT_EQ(f.doctosRelacionados[0].idDocumento, "F1");
  EXPECT_EQ(f.doctosRelacionados[1].idDocumento, "F2");
  EXPECT_EQ(f.doctosRelacionados[1].numParcialidad, "2");
  EXPECT_EQ(f.doctosRelacionados[2].idDocumento, "F3");
  EXPECT_EQ(f.doctosRelacionados[3].idDocumento, "F4");
  EXPECT_EQ(f.doctosRelacionados[0].moneda, "MXN");
  // Currency and the three amounts come from the builder's defaults for CfdiDocto.
  EXPECT_EQ(f.doctosRelacionados[0].impPagado, "580.00");
  EXPECT_EQ(f.doctosRelacionados[0].impSaldoAnt, "1160.00");
  EXPECT_EQ(f.doctosRelacionados[0].impSaldoInsoluto, "580.00");
  EXPECT_EQ(f.montoTotalPagos, "300.00");
}

TEST(ParseCfdiFull, Pagos10HasRelatedDocumentsAndNoTotal) {
  // The builder's Pagos 1.0 form has no payment total, so montoTotalPagos stays "0" while its
  // related document is still read.
  CfdiFields s = CfdiFields::pago({CfdiPago{}});
  s.version = "3.3";
  s.pagos_version = "1.0";
  CfdiFull f = parse_cfdi_full(cfdi_xml(s));
  ASSERT_EQ(f.doctosRelacionados.size(), 1u);
  EXPECT_EQ(f.doctosRelacionados[0].idDocumento, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(f.montoTotalPagos, "0");
}

TEST(ParseCfdiFull, RelatedDocumentDefaults) {
  // A bare DoctoRelacionado gives an empty id, amounts of "0", and a partiality number of "1".
  CfdiFull f = parse_cfdi_full(
      "<Comprobante><Complemento><Pagos><Pago><DoctoRelacionado/></Pago></Pagos>"
      "</Complemento></Comprobante>");
  ASSERT_EQ(f.doctosRelacionados.size(), 1u);
  const auto& d = f.doctosRelacionados[0];
  EXPECT_EQ(d.idDocumento, "");
  EXPECT_EQ(d.impPagado, "0");
  EXPECT_EQ(d.impSaldoAnt, "0");
  EXPECT_EQ(d.impSaldoInsoluto, "0");
  EXPECT_EQ(d.numParcialidad, "1");
}

TEST(ParseCfdiFull, PagosOutsideTheComprobantesOwnComplementAreIgnored) {
  // A Pagos under an Addenda is not read; only the Comprobante's own Complemento counts.
  CfdiFull f = parse_cfdi_full(
      "<Comprobante><Addenda><Complemento><Pagos><Pago><DoctoRelacionado "
      "IdDocumento=\"X\"/></Pago></Pagos></Complemento></Addenda></Comprobante>");
  EXPECT_TRUE(f.doctosRelacionados.empty());
}

// --- extract_impuestos_summary ---

TEST(ImpuestosSummary, SumsComprobanteLevelTaxes) {
  CfdiFields s;
  // Bases 1000 + 500 + 200 make 1700, including the exempt line. Amounts 160 + 80.50 make 240.5.
  // IVA counts only tax 002 with an amount, so it is 160.
  s.traslados = {CfdiTax{"002", "160.00", "1000.00"}, CfdiTax{"003", "80.50", "500.00"},
                 CfdiTax{"002", "", "200.00", "Exento", ""}};
  // Withholdings of 100 + 106.67 make 206.67. ISR counts only tax 001, so it is 100, and
  // total_impuestos is 240.5 + 206.67.
  s.retenciones = {CfdiTax{"001", "100.00", std::nullopt}, CfdiTax{"002", "106.67", std::nullopt}};
  ImpuestosSummary r = extract_impuestos_summary(cfdi_xml(s));
  EXPECT_DOUBLE_EQ(r.base_gravable, 1700.0);
  EXPECT_DOUBLE_EQ(r.impuesto_trasladado, 240.5);
  EXPECT_DOUBLE_EQ(r.iva_trasladado, 160.0);
  EXPECT_DOUBLE_EQ(r.impuesto_retenido, 206.67);
  EXPECT_DOUBLE_EQ(r.isr_retenido, 100.0);
  EXPECT_DOUBLE_EQ(r.total_impuestos, 240.5 + 206.67);
  EXPECT_DOUBLE_EQ(r.monto_total_pagos, 0.0);
}

TEST(ImpuestosSummary, ExemptTransferAddsItsBaseButNoAmount) {
  // An exempt transfer without an Importe adds its 300 to the base and nothing to the amount.
  ImpuestosSummary r = extract_impuestos_summary(
      "<Comprobante><Impuestos><Traslados><Traslado Base=\"300\" Impuesto=\"002\" TipoFactor=\"Exento\"/>"
      "</Traslados></Impuestos></Comprobante>");
  EXPECT_DOUBLE_EQ(r.base_gravable, 300.0);
  EXPECT_DOUBLE_EQ(r.impuesto_trasladado, 0.0);
}

TEST(ImpuestosSummary, Cfdi33HasNoBaseAtComprobanteLevel) {
  // The builder writes no Base at the Comprobante level for 3.3, so the base is 0 while IVA still
  // counts 160.
  CfdiFields s;
  s.version = "3.3";
  s.traslados = {CfdiTax{"002", "160.00", std::nullopt}};
  ImpuestosSummary r = extract_impuestos_summary(cfdi_xml(s));
  EXPECT_DOUBLE_EQ(r.base_gravable, 0.0);
  EXPECT_DOUBLE_EQ(r.iva_trasladado, 160.0);
}

TEST(ImpuestosSummary, ConceptTaxesAreNotCounted) {
  // Only the Comprobante-level transfer counts (base 100, amount 16); the concept withholdings of
  // 10 and 5.33 are left out, so the withheld total is 0.
  ImpuestosSummary r = extract_impuestos_summary(kConceptTaxes);
  EXPECT_DOUBLE_EQ(r.base_gravable, 100.0);
  EXPECT_DOUBLE_EQ(r.impuesto_trasladado, 16.0);
  EXPECT_DOUBLE_EQ(r.impuesto_retenido, 0.0);
}

TEST(ImpuestosSummary, OnlyTheComprobantesOwnImpuestosCount) {
  // The first Impuestos in document order is a concept's; without a direct child there is nothing.
  ImpuestosSummary r = extract_impuestos_summary(
      "<Comprobante><Conceptos><Concepto><Impuestos><Traslados><Traslado Base=\"1\" "
      "Importe=\"1\"/></Traslados>"
      "</Impuestos></Concepto></Conceptos></Comprobante>");
  EXPECT_DOUBLE_EQ(r.base_gravable, 0.0);
  EXPECT_DOUBLE_EQ(r.impuesto_trasladado, 0.0);
}

TEST(ImpuestosSummary, PaymentTotal) {
  // Pagos 2.0 carries MontoTotalPagos in its Totales and is parsed to 1234.56; under pagos_version
  // 1.0 the builder writes no total, so the result is 0.
  CfdiFields s = CfdiFields::pago({CfdiPago{}});
  s.monto_total_pagos = "1234.56";
  EXPECT_DOUBLE_EQ(extract_impuestos_summary(cfdi_xml(s)).monto_total_pagos, 1234.56);
  s.pagos_version = "1.0";
  EXPECT_DOUBLE_EQ(extract_impuestos_summary(cfdi_xml(s)).monto_total_pagos, 0.0);
}

TEST(ImpuestosSummary, MalformedOrWithoutComprobanteGivesZeros) {
  // Malformed input, empty input and a missing Comprobante all give the all-zero summary instead
  // of a failure.
  for (const char* xml : {"<Comprobante>", "", "<Otro/>"}) {
    json::Json j = to_json(extract_impuestos_summary(xml));
    // The dump format writes ": " after keys and writes whole numbers with ".0".
    EXPECT_EQ(json::dump(j),
              "{\"base_gravable\": 0.0, \"impuesto_trasladado\": 0.0, \"iva_trasladado\": 0.0, "
              "\"impuesto_retenido\": 0.0, \"isr_retenido\": 0.0, \"total_impuestos\": 0.0, "
              "\"monto_total_pagos\": 0.0}")
        << xml;
  }
}

TEST(ImpuestosSummary, NumbersWithSignsExponentsAndBlanks) {
  // Blanks are trimmed, and exponents and signs are accepted: " 1e2 " is 100 and -0.5 brings the
  // base to 99.5. An empty Importe counts as zero rather than failing.
  ImpuestosSummary r = extract_impuestos_summary(
      "<Comprobante><Impuestos><Traslados><Traslado Base=\" 1e2 \" Importe=\"+16\"/>"
      "<Traslado Base=\"-0.5\" Importe=\"\"/></Traslados></Impuestos></Comprobante>");
  EXPECT_DOUBLE_EQ(r.base_gravable, 99.5);
  EXPECT_DOUBLE_EQ(r.impuesto_trasladado, 16.0);
}

TEST(ImpuestosSummary, NotANumberFails) {
  // Each case puts a value that is not a number in a different field that the summary parses: a
  // transfer Base, a withholding Importe written with a thousands comma, and MontoTotalPagos.
  for (const char* bad : {
           "<Comprobante><Impuestos><Traslados><Traslado "
           "Base=\"abc\"/></Traslados></Impuestos></Comprobante>",
           "<Comprobante><Impuestos><Retenciones><Retencion Importe=\"1,000\"/></Retenciones></Impuestos>"
           "</Comprobante>",
           "<Comprobante><Complemento><Pagos><Totales "
           "MontoTotalPagos=\"n/a\"/></Pagos></Complemento></Comprobante>",
       }) {
    EXPECT_EQ(failure_of([&] { extract_impuestos_summary(bad); }).rfind("ValueError: ", 0), 0u) << bad;
  }
}

TEST(ImpuestosSummary, WithholdingBaseIsNotUsed) {
  // A withholding's Base is never parsed, so text there does not fail; only its Importe of 10 is
  // counted, under ISR for tax 001.
  ImpuestosSummary r = extract_impuestos_summary(
      "<Comprobante><Impuestos><Retenciones><Retencion Base=\"not a number\" Impuesto=\"001\" "
      "Importe=\"10\"/>"
      "</Retenciones></Impuestos></Comprobante>");
  EXPECT_DOUBLE_EQ(r.isr_retenido, 10.0);
}

TEST(ImpuestosSummary, StoredFormOfTheSummary) {
  // The default invoice gives a base of 1000 and a transfer of 160, all of it IVA.
  EXPECT_EQ(json::dump(to_json(extract_impuestos_summary(cfdi_xml(CfdiFields{})))),
            "{\"base_gravable\": 1000.0, \"impuesto_trasladado\": 160.0, \"iva_trasladado\": 160.0, "
            "\"impuesto_retenido\": 0.0, \"isr_retenido\": 0.0, \"total_impuestos\": 160.0, "
            "\"monto_total_pagos\": 0.0}");
}

// --- one parse, every view ---

// What a call gives: its JSON, or its failure.
template <class F>
std::string outcome(F&& f) {
  // Turns either a success or a failure into one string, so a view and its free function can be
  // compared in a single EXPECT_EQ. Only Error is caught; any other exception escapes and fails
  // the test.
  try {
    return json::dump(to_json(f()));
  } catch (const Error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
}

// A tree parsed once gives, view by view, exactly what the free functions give for the same bytes,
// failures included.
TEST(CfdiXml, EachViewMatchesItsFunction) {
  // The documents cover a good invoice, a missing stamp, a short UUID, a non-numeric amount that
  // fails only the summary, two payment forms, concept taxes, and a missing Comprobante.
  CfdiFields sin_timbre;
  sin_timbre.timbre = false;
  CfdiFields uuid_corto;
  uuid_corto.uuid = kUuid.substr(0, 35);
  CfdiFields importe_malo;
  importe_malo.traslados = {CfdiTax{"002", "n/a"}};
  CfdiFields pago = CfdiFields::pago({CfdiPago{"100", {CfdiDocto{}, CfdiDocto{}}}});
  CfdiFields pago10 = CfdiFields::pago({CfdiPago{}});
  pago10.version = "3.3";
  pago10.pagos_version = "1.0";
  const std::vector<std::string> docs = {
      cfdi_xml(CfdiFields{}), cfdi_xml(sin_timbre), cfdi_xml(uuid_corto), cfdi_xml(importe_malo),
      cfdi_xml(pago),         cfdi_xml(pago10),     kConceptTaxes,        "<Otro/>",
  };
  for (const auto& xml : docs) {
    // The tree is parsed once for all views. "<Otro/>" constructs without failing because the
    // missing Comprobante is reported by each view, not by the constructor.
    CfdiXml doc(xml);
    EXPECT_EQ(outcome([&] { return doc.parsed(); }), outcome([&] { return parse_cfdi(xml); })) << xml;
    EXPECT_EQ(outcome([&] { return doc.full(); }), outcome([&] { return parse_cfdi_full(xml); })) << xml;
    EXPECT_EQ(outcome([&] { return doc.summary(); }), outcome([&] { return extract_impuestos_summary(xml); }))
        << xml;
    // And a view read twice reads the same.
    EXPECT_EQ(outcome([&] { return doc.full(); }), outcome([&] { return doc.full(); })) << xml;
  }
}

// Streamed into a text, each record reads exactly as its Json value dumped.
TEST(CfdiXml, StreamedJsonIsTheDumpedJson) {
  CfdiFields s;
  // Entity and character references are written into the XML unescaped, so the name reads back
  // with quotes, an ampersand and a backslash, all of which JSON has to escape.
  s.nombre_emisor = "Compañía &quot;La Ñ&quot; &amp; Hijos\\";  // written into the XML as it stands
  s.retenciones = {CfdiTax{"001", "100.00", std::nullopt}};
  CfdiFields pago = CfdiFields::pago({CfdiPago{"1", {CfdiDocto{}, CfdiDocto{}}}});
  for (const auto& xml : {cfdi_xml(s), cfdi_xml(pago), kConceptTaxes}) {
    CfdiXml doc(xml);
    std::string full_text, summary_text;
    // The writer appends to full_text, and streaming must match the dump of to_json byte for byte,
    // escapes included.
    json::Writer full_writer(full_text);
    write_json(full_writer, doc.full());
    json::Writer summary_writer(summary_text);
    write_json(summary_writer, doc.summary());
    EXPECT_EQ(full_text, json::dump(to_json(doc.full())));
    EXPECT_EQ(summary_text, json::dump(to_json(doc.summary())));
  }
  std::string parsed_text;
  json::Writer parsed_writer(parsed_text);
  // ParsedCfdi is checked the same way, outside the loop.
  write_json(parsed_writer, parse_cfdi(cfdi_xml(s)));
  EXPECT_EQ(parsed_text, json::dump(to_json(parse_cfdi(cfdi_xml(s)))));
}

// White space between elements, comments and processing instructions change nothing that is read.
TEST(CfdiXml, LayoutOfTheDocumentDoesNotMatter) {
  CfdiFields pago = CfdiFields::pago({CfdiPago{"1", {CfdiDocto{}}}});
  // Covers an invoice, a payment and the concept-tax document.
  for (const auto& compact : {cfdi_xml(CfdiFields{}), cfdi_xml(pago), kConceptTaxes}) {
    std::string spread;
    for (std::size_t i = 0; i < compact.size(); ++i) {
      spread += compact[i];
      // Padding goes only between a '>' and the '<' that directly follows it, so attribute values
      // and text content are never touched.
      if (compact[i] == '>' && i + 1 < compact.size() && compact[i + 1] == '<')
        spread += "\n  <!-- c -->\t \n  ";
    }
    // The compact and padded forms must give identical full and summary JSON.
    CfdiXml a(compact), b(spread);
    EXPECT_EQ(json::dump(to_json(a.full())), json::dump(to_json(b.full()))) << spread;
    EXPECT_EQ(json::dump(to_json(a.summary())), json::dump(to_json(b.summary())));
  }
}

TEST(CfdiXml, RelatedDocumentsAreThoseOfTheFullMap) {
  CfdiDocto a;
  a.id_documento = "F-1";
  CfdiDocto b;
  b.id_documento = "F-2";
  b.num_parcialidad = "2";
  // Document a appears under both Pago elements, so the list holds it twice, in document order.
  const std::string xml = cfdi_xml(CfdiFields::pago({CfdiPago{"1", {a}}, CfdiPago{"2", {b, a}}}));
  json::Json from_doc = json::Json::array();
  for (const auto& d : CfdiXml(xml).doctos_relacionados()) from_doc.push_back(to_json(d));
  EXPECT_EQ(json::dump(from_doc), json::dump(to_json(parse_cfdi_full(xml))["doctosRelacionados"]));
  // Constructing CfdiXml over "<Otro/>" succeeds, and the missing Comprobante is reported only
  // when doctos_relacionados is read.
  EXPECT_EQ(failure_of([] { CfdiXml("<Otro/>").doctos_relacionados(); }),
            "ValueError: No se encontró el nodo Comprobante en el XML");
}

TEST(CfdiXml, MalformedBytesFailWhenParsed) {
  // Syntax errors are raised by the constructor, since parsing happens there.
  EXPECT_EQ(failure_of([] { CfdiXml("<a><b></a>"); }).rfind("XmlSyntaxError: ", 0), 0u);
}

// The currency and the exchange rate as written: absent only when the attribute is.
TEST(CfdiXml, MonedaAndTipoCambioAsWritten) {
  struct Case {
    std::string attrs;
    std::optional<std::string> moneda;
    std::optional<std::string> tipo_cambio;
  };
  // Absent gives nullopt and empty gives "", with the case-insensitive fallback still applied.
  // There are no defaults here, unlike the full view's "MXN" and "1".
  for (const auto& c : std::vector<Case>{
           {"", std::nullopt, std::nullopt},
           {"Moneda=\"MXN\"", "MXN", std::nullopt},
           {"Moneda=\"USD\" TipoCambio=\"17.2500\"", "USD", "17.2500"},
           {"Moneda=\"\" TipoCambio=\"\"", "", ""},
           {"moneda=\"EUR\" TIPOCAMBIO=\"20.1\"", "EUR", "20.1"},
           {"TipoCambio=\"1\"", std::nullopt, "1"},
       }) {
    CfdiXml doc("<Comprobante " + c.attrs + "><TimbreFiscalDigital UUID=\"" + kUuid + "\"/></Comprobante>");
    EXPECT_EQ(doc.moneda(), c.moneda) << c.attrs;
    EXPECT_EQ(doc.tipo_cambio(), c.tipo_cambio) << c.attrs;
  }
  // Without a Comprobante, moneda gives nullopt instead of failing, even though the root carries a
  // Moneda attribute.
  EXPECT_EQ(CfdiXml("<Otro Moneda=\"USD\"/>").moneda(), std::nullopt);
}

}  // namespace
}  // namespace orvanta::xml_parser
