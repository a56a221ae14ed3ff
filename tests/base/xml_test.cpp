#include "app/core/base/xml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/core/base/errors.h"
#include "tests/support/test_support.h"

namespace orvanta::xml {
namespace {

using test::failure_of;

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// --- what the parse refuses -------------------------------------------------------------------------

TEST(XmlParse, MalformedDocumentsGiveLibxmlsFirstErrorWithItsPosition) {
  for (const char* bad : {"", "<a>", "<a><b></a>", "texto", "<a xmlns:p='u'><q:b/></a>", "<a/><b/>"}) {
    EXPECT_EQ(failure_of([&] { parse(bad); }).rfind("XmlSyntaxError: ", 0), 0u) << bad;
  }
  // An empty view without data (as an empty buffer gives) is refused the same way.
  EXPECT_EQ(failure_of([] { parse(std::string_view{}); }).rfind("XmlSyntaxError: ", 0), 0u);
  const std::string f = failure_of([] { parse("<a>\n<b></c></a>"); });
  EXPECT_NE(f.find("line 2"), std::string::npos) << f;
}

TEST(XmlParse, DoctypeIsKeptUnexpandedOrRefusedAsAsked) {
  test::TempDir dir;
  test::write_file(dir / "secreto.txt", "SECRETO");
  const std::string internal = "<!DOCTYPE r [<!ENTITY e \"EXPANDIDA\">]><r a=\"&e;\">&e;</r>";
  const std::string external =
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + (dir / "secreto.txt").string() + "\">]><r a=\"1\">&x;</r>";

  // Accepted: the parser substitutes nothing and loads nothing.
  Document doc = parse(internal);
  EXPECT_EQ(own_text(doc.root()), "");
  Document ext = parse(external);
  EXPECT_EQ(serialize(ext).find("SECRETO"), std::string::npos);
  // The reader expands an internal entity itself, only inside an expansion scope.
  EXPECT_EQ(failure_of([&] { attr(doc.root(), "a"); }).rfind("ValueError: El XML declara entidades", 0), 0u);
  {
    ExpansionScope scope(doc);
    EXPECT_EQ(attr(doc.root(), "a"), "EXPANDIDA");
  }

  ParseOptions refuse;
  refuse.doctype = Doctype::refuse;
  for (const std::string& xml :
       {internal, external, std::string("<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/x.dtd\"><r/>")}) {
    EXPECT_THROW(parse(xml, refuse), DoctypeRefused) << xml;
  }
  EXPECT_NO_THROW(parse("<r/>", refuse));
}

TEST(XmlParse, LongTextNeedsTheHugeOption) {
  // libxml2 refuses a single text node over 10,000,000 bytes unless asked for huge documents.
  const std::string xml = "<r>" + std::string(10'000'001, 'x') + "</r>";
  EXPECT_EQ(failure_of([&] { parse(xml); }).rfind("XmlSyntaxError: ", 0), 0u);
  ParseOptions huge;
  huge.huge = true;
  EXPECT_EQ(own_text(parse(xml, huge).root()).size(), 10'000'001u);
}

// Every node the tree would hold counts: elements, attributes (two nodes: the attribute and its text),
// texts, comments, processing instructions, CDATA sections and entity references.
TEST(XmlParse, NodeLimitCountsEveryNodeOfTheTree) {
  struct Case {
    const char* name;
    std::string xml;
    std::size_t nodes;
  } cases[] = {
      {"elements", "<r><a/><a/></r>", 3},
      {"attributes", "<r a=\"1\" b=\"2\"/>", 5},
      {"text merged into one node", "<r>uno &amp; dos</r>", 2},
      {"comment and PI", "<r><!--c--><?p d?></r>", 3},
      {"CDATA", "<r><![CDATA[x]]></r>", 2},
      // The entity's own text once (kept in the DTD), then one node per reference.
      {"entity references", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;&e;</r>", 4},
  };
  for (const auto& c : cases) {
    ParseOptions at;
    at.max_nodes = c.nodes;
    EXPECT_NO_THROW(parse(c.xml, at)) << c.name;
    ParseOptions below;
    below.max_nodes = c.nodes - 1;
    EXPECT_EQ(failure_of([&] { parse(c.xml, below); }),
              "ValueError: El XML excede el máximo de " + std::to_string(c.nodes - 1) +
                  " nodos (elementos, atributos y textos) por documento; no se leerá")
        << c.name;
  }
}

TEST(XmlParse, DocumentOfMillionsOfTinyElementsStopsAtTheDefaultLimit) {
  const std::string xml = "<r>" + repeat("<a/>", MAX_NODES) + "</r>";
  EXPECT_THROW(parse(xml), TooManyNodes);
  const std::string fits = "<r>" + repeat("<a/>", MAX_NODES - 1) + "</r>";
  EXPECT_EQ(local_all(parse(fits).root(), "a").size(), MAX_NODES - 1);
}

TEST(XmlParse, FileIsReadWithTheCallersLimit) {
  test::TempDir dir;
  test::write_file(dir / "a.xml", "<r><b/></r>");
  EXPECT_EQ(local_name(parse_file(dir / "a.xml", 100).root()), "r");
  EXPECT_EQ(failure_of([&] { parse_file(dir / "a.xml", 10); }),
            "ValueError: El archivo " + (dir / "a.xml").string() +
                " excede el tamaño máximo de un archivo (10 bytes)");
}

TEST(XmlLargeDocumentTurn, OneLargeDocumentAtATimeAcrossThreads) {
  std::atomic<bool> other_has_turn{false};
  std::thread other;
  {
    LargeDocumentTurn mine(LARGE_DOCUMENT_BYTES);
    // The same thread never waits for its own turn; small documents never wait.
    LargeDocumentTurn nested(LARGE_DOCUMENT_BYTES * 10);
    LargeDocumentTurn small(LARGE_DOCUMENT_BYTES - 1);
    other = std::thread([&] {
      LargeDocumentTurn theirs(LARGE_DOCUMENT_BYTES);
      other_has_turn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(other_has_turn.load());
  }
  other.join();
  EXPECT_TRUE(other_has_turn.load());
}

// --- lookups --------------------------------------------------------------------------------------

TEST(XmlLookup, ByLocalNameInDocumentOrder) {
  Document doc = parse(
      "<cfdi:C xmlns:cfdi='u' xmlns:t='v'><cfdi:E id='1'><t:X id='2'/></cfdi:E><X id='3'><X id='4'/></X>"
      "<!-- <X id='no'/> --></cfdi:C>");
  Node root = doc.root();
  EXPECT_EQ(local(root, "C"), root);
  EXPECT_EQ(attr(local(root, "X"), "id"), "2");
  std::vector<std::string> ids;
  for (Node x : local_all(root, "X")) ids.push_back(attr(x, "id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(attr(local_child(root, "X"), "id"), "3");
  EXPECT_EQ(local_child(root, "Nada"), nullptr);
  EXPECT_EQ(local(nullptr, "X"), nullptr);
  EXPECT_TRUE(local_all(nullptr, "X").empty());
  // Below an element only: the search never climbs out of it.
  EXPECT_EQ(local(local(root, "E"), "E"), local(root, "E"));
  EXPECT_EQ(attr(local(local(root, "E"), "X"), "id"), "2");
  EXPECT_EQ(local_all(local(root, "X"), "E").size(), 0u);
}

TEST(XmlLookup, AttributesExactThenIgnoringCaseNeverNamespaced) {
  Document doc = parse("<r xmlns:p='u' rfc='b' RFC='a' p:Total='9' total2='x'/>");
  Node r = doc.root();
  EXPECT_EQ(attr(r, "RFC"), "a");
  EXPECT_EQ(attr(r, "rfc"), "b");
  EXPECT_EQ(attr(r, "Rfc"), "b");
  EXPECT_EQ(find_attr(r, "Total"), std::nullopt);
  EXPECT_EQ(attr(r, "Total", "0"), "0");
  EXPECT_EQ(attr(nullptr, "x", "d"), "d");
}

TEST(XmlLookup, DeepNestingIsWalkedWithoutRecursion) {
  ParseOptions huge;
  huge.huge = true;  // lifts libxml2's depth limit of 256
  const std::size_t depth = 2000;
  Document doc = parse(repeat("<a>", depth) + "<b/>" + repeat("</a>", depth), huge);
  EXPECT_NE(local(doc.root(), "b"), nullptr);
  EXPECT_EQ(local_all(doc.root(), "a").size(), depth);
}

// --- canonical form and serialisation --------------------------------------------------------------

TEST(XmlC14n, ExclusiveCanonicalFormOfOneElement) {
  Document doc = parse(
      "<root xmlns='urn:a' xmlns:b='urn:b' xmlns:unused='urn:u'>"
      "<b:child z='1' b:attr='3' a='2'><!--nota-->uno &amp; a&gt;b&#13;<empty/><b:x  "
      "q=\"&quot;&lt;&#10;\"/></b:child>"
      "</root>");
  Node child = local(doc.root(), "child");
  // Only the namespaces the subtree uses, declared where first used; attributes without a namespace
  // first, sorted; empty elements as start and end tags; no comments unless asked.
  EXPECT_EQ(c14n_exclusive(child),
            "<b:child xmlns:b=\"urn:b\" a=\"2\" z=\"1\" b:attr=\"3\">uno &amp; a&gt;b&#xD;"
            "<empty xmlns=\"urn:a\"></empty><b:x q=\"&quot;&lt;&#xA;\"></b:x></b:child>");
  EXPECT_EQ(c14n_exclusive(child, true),
            "<b:child xmlns:b=\"urn:b\" a=\"2\" z=\"1\" b:attr=\"3\"><!--nota-->uno &amp; a&gt;b&#xD;"
            "<empty xmlns=\"urn:a\"></empty><b:x q=\"&quot;&lt;&#xA;\"></b:x></b:child>");
  // The whole document's root declares its default namespace; the unused prefix is dropped.
  EXPECT_EQ(c14n_exclusive(local(doc.root(), "empty")), "<empty xmlns=\"urn:a\"></empty>");
  EXPECT_EQ(failure_of([] { c14n_exclusive(nullptr); }).rfind("ValueError: ", 0), 0u);
}

TEST(XmlSerialize, WholeDocumentWithItsDeclaration) {
  Document doc = parse("<s:Envelope xmlns:s='urn:s'><s:Body a=\"ñ\"/></s:Envelope>");
  EXPECT_EQ(serialize(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s:Envelope xmlns:s=\"urn:s\"><s:Body "
            "a=\"ñ\"/></s:Envelope>\n");
}

}  // namespace
}  // namespace orvanta::xml
