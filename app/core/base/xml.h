#pragma once

// The one way into libxml2 for XML that comes from outside (files, answers of remote services,
// packages): a parse that never substitutes entities, never touches the network, never loads a DTD
// and never recovers a broken document; libxml2's size limits stay on unless the caller asks for
// huge documents; and the tree it builds is bounded in nodes, so that a document within the byte
// limit cannot take gigabytes of memory. Also the lookups by local name that every reader uses,
// exclusive canonicalisation of one element and serialisation of a whole document.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/base/errors.h"

struct _xmlDoc;
struct _xmlNode;

namespace orvanta::xml {

using Node = const _xmlNode*;

// What the parse does with a document type declaration.
enum class Doctype {
  // Kept in the tree, entities declared there are never expanded by the parser (the readers expand
  // internal ones themselves, within a budget: see attr()).
  accept,
  // The parse stops at the declaration, before its internal subset is read; DoctypeRefused.
  refuse,
};

// The most nodes (elements, attributes, texts, comments, entity references) one tree may hold. A
// real CFDI has at most some hundred thousand elements; beyond this the tree alone would cost
// hundreds of megabytes.
inline constexpr std::size_t MAX_NODES = 1'000'000;

// The most bytes of entity text attr() expands for one reader (see ExpansionScope).
inline constexpr std::size_t MAX_ENTITY_EXPANSION = std::size_t{1} << 20;

struct ParseOptions {
  Doctype doctype = Doctype::accept;
  // Lifts libxml2's limits on text node size and nesting depth (XML_PARSE_HUGE): only for documents
  // known to be large, such as SAT packages. The node limit still holds.
  bool huge = false;
  // Drops white-space-only text between elements: a lighter tree for readers of elements and
  // attributes only.
  bool drop_blanks = false;
  std::size_t max_nodes = MAX_NODES;
};

// The document type declaration of a document parsed with Doctype::refuse.
class DoctypeRefused : public ValueError {
 public:
  DoctypeRefused() : ValueError("El XML contiene una declaración DOCTYPE; no se procesa") {}
};

// A document whose tree would hold more than ParseOptions::max_nodes nodes.
class TooManyNodes : public ValueError {
 public:
  explicit TooManyNodes(std::size_t max_nodes)
      : ValueError("El XML excede el máximo de " + std::to_string(max_nodes) +
                   " nodos (elementos, atributos y textos) por documento; no se leerá") {}
};

// One parsed document; frees its tree when it goes.
class Document {
 public:
  Document() = default;
  explicit Document(_xmlDoc* doc) : doc_(doc) {}
  ~Document();
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  _xmlDoc* get() const { return doc_.get(); }
  explicit operator bool() const { return doc_ != nullptr; }
  Node root() const;

 private:
  struct Free {
    void operator()(_xmlDoc* d) const;
  };
  std::unique_ptr<_xmlDoc, Free> doc_;
};

// Parses outside bytes. Throws XmlSyntaxError with libxml2's message for the first error (with its
// line and column) when the bytes are not a well-formed, namespace-well-formed document with a root
// element; TooManyNodes beyond max_nodes (the parse stops there, before the tree grows further);
// DoctypeRefused under Doctype::refuse. Byte limits are the caller's.
Document parse(std::string_view bytes, const ParseOptions& options = {});

// The same for a file read whole through files::read_file with `max_bytes`.
Document parse_file(const std::filesystem::path& path, std::size_t max_bytes,
                    const ParseOptions& options = {});

// Inputs from this size up are large: one thread at a time reads, parses and reads the views of one.
inline constexpr std::size_t LARGE_DOCUMENT_BYTES = std::size_t{1} << 20;

// A turn to hold a large document (its bytes and its tree) in memory. Workers that read documents in
// parallel take one before reading each, so that however many run, at most one large document is in
// memory at a time while small ones go on side by side. For smaller sizes it takes nothing. A thread
// that already holds a turn is never made to wait for its own.
class LargeDocumentTurn {
 public:
  explicit LargeDocumentTurn(std::size_t bytes);
  ~LargeDocumentTurn();
  LargeDocumentTurn(const LargeDocumentTurn&) = delete;
  LargeDocumentTurn& operator=(const LargeDocumentTurn&) = delete;

 private:
  bool held_ = false;
};

// ---- lookups by local name (any namespace prefix, or none) -------------------------------------

// n itself when its local name matches, else the first matching element below it in document order.
Node local(Node n, std::string_view name);
// n itself when it matches, then every matching element below it, in document order.
std::vector<Node> local_all(Node n, std::string_view name);
// The first direct child element with that local name.
Node local_child(Node n, std::string_view name);
// The element's local name ("" for nothing).
std::string_view local_name(Node n);

// The attribute named exactly `name`, else the first whose name matches ignoring ASCII letter case,
// else nothing. Attributes in a namespace never match. References to entities the document declares
// are expanded (internal ones only, never an external one) within the budget of the ExpansionScope
// open on the document; without one, a value that needs expansion is a ValueError.
std::optional<std::string> find_attr(Node e, std::string_view name);
std::string attr(Node e, std::string_view name, std::string_view fallback = "");

// The element's own text: its text and CDATA children before its first child element, as written.
std::string own_text(Node e);

// Lends a fresh expansion budget of MAX_ENTITY_EXPANSION bytes to one reader of a document for as
// long as it reads. Not for use from two threads at once on one document.
class ExpansionScope {
 public:
  explicit ExpansionScope(const Document& doc);
  ~ExpansionScope();
  ExpansionScope(const ExpansionScope&) = delete;
  ExpansionScope& operator=(const ExpansionScope&) = delete;
  std::size_t used = 0;

 private:
  _xmlDoc* doc_;
};

// ---- output ------------------------------------------------------------------------------------

// Exclusive XML canonicalisation 1.0 of the element and what it contains, as bytes (UTF-8).
std::string c14n_exclusive(Node element, bool with_comments = false);

// The whole document as UTF-8 text, starting with its XML declaration.
std::string serialize(const Document& doc);

}  // namespace orvanta::xml
