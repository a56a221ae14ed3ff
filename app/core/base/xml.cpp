#include "app/core/base/xml.h"

#include <libxml/SAX2.h>
#include <libxml/c14n.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/core/base/files.h"
#include "app/core/base/text.h"

namespace orvanta::xml {
namespace {

// libxml2 must be initialised once before threads use it.
void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// What one parse keeps beside libxml2's context (hung on xmlParserCtxt::_private).
struct ParseState {
  std::size_t nodes = 0;
  std::size_t max_nodes = 0;
  bool too_many = false;
  bool doctype_seen = false;
  bool first_error_seen = false;
  std::string first_error;
};

ParseState& state_of(void* ctx) {
  return *static_cast<ParseState*>(static_cast<xmlParserCtxt*>(ctx)->_private);
}

// Counts `n` more nodes; false (and the parse stopped) once the tree would hold too many.
bool admit(void* ctx, std::size_t n) {
  ParseState& s = state_of(ctx);
  if (s.too_many) return false;
  if (n > s.max_nodes - std::min(s.nodes, s.max_nodes)) {
    s.too_many = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
    return false;
  }
  s.nodes += n;
  return true;
}

// The tree is built by libxml2's own SAX2 handlers; these count what each is about to add first, so
// that a document of millions of tiny nodes stops at the limit instead of filling the memory.
void count_start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                         int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                         const xmlChar** attributes) {
  // An attribute is two nodes (the attribute and its text); each reference it keeps adds one more.
  std::size_t n = 1;
  for (int i = 0; i < nb_attributes; ++i) {
    const xmlChar* value = attributes[i * 5 + 3];
    const xmlChar* end = attributes[i * 5 + 4];
    n += 2 + static_cast<std::size_t>(std::count(value, end, '&'));
  }
  if (!admit(ctx, n)) return;
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                        attributes);
}

// Text that continues the current node's last text is merged into it: no new node.
bool continues_text(void* ctx) {
  const xmlNode* node = static_cast<xmlParserCtxt*>(ctx)->node;
  return node && node->last && node->last->type == XML_TEXT_NODE;
}

void count_characters(void* ctx, const xmlChar* ch, int len) {
  if (!continues_text(ctx) && !admit(ctx, 1)) return;
  xmlSAX2Characters(ctx, ch, len);
}

void count_comment(void* ctx, const xmlChar* value) {
  if (admit(ctx, 1)) xmlSAX2Comment(ctx, value);
}

void count_pi(void* ctx, const xmlChar* target, const xmlChar* data) {
  if (admit(ctx, 1)) xmlSAX2ProcessingInstruction(ctx, target, data);
}

void count_cdata(void* ctx, const xmlChar* value, int len) {
  if (admit(ctx, 1)) xmlSAX2CDataBlock(ctx, value, len);
}

void count_reference(void* ctx, const xmlChar* name) {
  if (admit(ctx, 1)) xmlSAX2Reference(ctx, name);
}

// A document type declaration could only declare entities; under Doctype::refuse the parse stops
// right there, before its internal subset is read.
void refuse_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  state_of(ctx).doctype_seen = true;
  xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

// libxml2's message for the first error of a parse (the one that points at the problem), with its
// position.
void keep_first_error(void* ctx, xmlErrorPtr err) {
  ParseState& s = state_of(ctx);
  if (s.first_error_seen || !err || err->level < XML_ERR_ERROR) return;
  s.first_error_seen = true;
  std::string msg = err->message ? err->message : "";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (err->line > 0) msg += ", line " + std::to_string(err->line) + ", column " + std::to_string(err->int2);
  s.first_error = std::move(msg);
}

// libxml2 reads the bytes through this in small chunks instead of copying the whole document into a
// buffer of its own first.
struct Reader {
  std::string_view rest;
};

int read_chunk(void* context, char* buffer, int len) {
  auto* r = static_cast<Reader*>(context);
  const std::size_t n = std::min(r->rest.size(), static_cast<std::size_t>(std::max(len, 0)));
  // An empty view may have no data at all, and memcpy from a null pointer is undefined even for 0 bytes.
  if (n > 0) std::memcpy(buffer, r->rest.data(), n);
  r->rest.remove_prefix(n);
  return static_cast<int>(n);
}

int close_nothing(void*) { return 0; }

bool named(Node n, std::string_view name) {
  if (!n || n->type != XML_ELEMENT_NODE || !n->name) return false;
  return std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

// The element after n in document order within `top`, without recursion: a deep document cannot
// exhaust the stack. Only elements are entered: an entity reference's children point into the DTD.
Node next_element(Node n, Node top) {
  if (n->children) {
    for (Node c = n->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) return c;
  }
  while (n && n != top) {
    for (Node s = n->next; s; s = s->next)
      if (s->type == XML_ELEMENT_NODE) return s;
    n = n->parent;
  }
  return nullptr;
}

constexpr int MAX_ENTITY_DEPTH = 40;

[[noreturn]] void expansion_exceeded() {
  throw ValueError(
      "El XML declara entidades que se expanden más allá del límite permitido; no se leerá el documento");
}

ExpansionScope* scope_of(const xmlDoc* doc) {
  return doc ? static_cast<ExpansionScope*>(doc->_private) : nullptr;
}

// The text of an attribute value's nodes. Character and predefined entity references were already
// replaced by the parser; what remains are references to entities that the document declares. Those
// are expanded as libxml2 would (internal ones only: an external entity is never read), but within
// the budget, because a few hundred bytes of references can stand for gigabytes of text.
void append_value(const xmlDoc* doc, Node list, std::string& out, int depth) {
  for (Node n = list; n; n = n->next) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (!n->content) continue;
      const auto* text = reinterpret_cast<const char*>(n->content);
      const std::size_t len = std::strlen(text);
      if (depth > 0) {
        ExpansionScope* budget = scope_of(doc);
        if (!budget || len > MAX_ENTITY_EXPANSION - budget->used) expansion_exceeded();
        budget->used += len;
      }
      out.append(text, len);
    } else if (n->type == XML_ENTITY_REF_NODE) {
      const xmlEntity* ent = xmlGetDocEntity(doc, n->name);
      if (!ent) continue;
      if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
        if (ent->content) out += reinterpret_cast<const char*>(ent->content);
      } else if (ent->etype == XML_INTERNAL_GENERAL_ENTITY) {
        if (depth >= MAX_ENTITY_DEPTH) expansion_exceeded();
        append_value(doc, ent->children, out, depth + 1);
      }
    }
  }
}

std::string attr_value(const xmlAttr* a) {
  Node children = a->children;
  if (!children) return {};
  if (!children->next && children->type == XML_TEXT_NODE) {
    return children->content ? reinterpret_cast<const char*>(children->content) : "";
  }
  std::string out;
  append_value(a->doc, children, out, 0);
  return out;
}

struct OutputFree {
  void operator()(xmlOutputBuffer* b) const { xmlOutputBufferClose(b); }
};

// Visible to the canonicaliser: the element, its attributes and namespaces, and what it contains.
int in_subtree(void* user_data, xmlNodePtr node, xmlNodePtr parent) {
  const auto* top = static_cast<const xmlNode*>(user_data);
  const xmlNode* n = (node && node->type != XML_NAMESPACE_DECL) ? node : parent;
  for (; n; n = n->parent)
    if (n == top) return 1;
  return 0;
}

struct Turns {
  std::mutex mutex;
  std::condition_variable freed;
  std::thread::id owner;
  int depth = 0;
};

Turns& turns() {
  static Turns t;
  return t;
}

}  // namespace

LargeDocumentTurn::LargeDocumentTurn(std::size_t bytes) {
  if (bytes < LARGE_DOCUMENT_BYTES) return;
  auto& t = turns();
  std::unique_lock lock(t.mutex);
  const auto me = std::this_thread::get_id();
  t.freed.wait(lock, [&] { return t.depth == 0 || t.owner == me; });
  t.owner = me;
  ++t.depth;
  held_ = true;
}

LargeDocumentTurn::~LargeDocumentTurn() {
  if (!held_) return;
  auto& t = turns();
  {
    std::lock_guard lock(t.mutex);
    if (--t.depth == 0) t.owner = {};
  }
  t.freed.notify_all();
}

void Document::Free::operator()(_xmlDoc* d) const { xmlFreeDoc(d); }

Document::~Document() = default;

Node Document::root() const { return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr; }

Document parse(std::string_view bytes, const ParseOptions& options) {
  init_libxml();
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt || !ctxt->sax) throw std::bad_alloc();
  ParseState state;
  state.max_nodes = options.max_nodes;
  ctxt->_private = &state;
  xmlSAXHandler* sax = ctxt->sax;
  sax->serror = keep_first_error;
  sax->startElementNs = count_start_element;
  sax->characters = count_characters;
  sax->ignorableWhitespace = count_characters;
  sax->comment = count_comment;
  sax->processingInstruction = count_pi;
  sax->cdataBlock = count_cdata;
  sax->reference = count_reference;
  if (options.doctype == Doctype::refuse) sax->internalSubset = refuse_doctype;

  // No entity substitution (no XML_PARSE_NOENT), no DTD loading or validation, no network, no
  // recovery; errors go to the handler above instead of being printed. Short texts are stored in
  // their node (XML_PARSE_COMPACT).
  int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
  if (options.drop_blanks) flags |= XML_PARSE_NOBLANKS;
  if (options.huge) flags |= XML_PARSE_HUGE;
  Reader reader{bytes};
  Document doc(xmlCtxtReadIO(ctxt.get(), read_chunk, close_nothing, &reader, nullptr, nullptr, flags));
  if (state.too_many) {
    throw TooManyNodes(options.max_nodes);
  }
  if (state.doctype_seen ||
      (options.doctype == Doctype::refuse && doc && (doc.get()->intSubset || doc.get()->extSubset))) {
    throw DoctypeRefused();
  }
  // A parse that libxml2 halted (a resource limit such as a text node too long) can leave a truncated
  // tree that still claims to be well formed.
  if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed || ctxt->disableSAX || !doc.root()) {
    throw XmlSyntaxError(state.first_error_seen && !state.first_error.empty() ? state.first_error
                                                                              : "Documento XML mal formado");
  }
  return doc;
}

Document parse_file(const std::filesystem::path& path, std::size_t max_bytes, const ParseOptions& options) {
  const std::string bytes = files::read_file(path, max_bytes);
  return parse(bytes, options);
}

Node local(Node n, std::string_view name) {
  for (Node e = n; e; e = next_element(e, n))
    if (named(e, name)) return e;
  return nullptr;
}

std::vector<Node> local_all(Node n, std::string_view name) {
  std::vector<Node> out;
  for (Node e = n; e; e = next_element(e, n))
    if (named(e, name)) out.push_back(e);
  return out;
}

Node local_child(Node n, std::string_view name) {
  if (!n) return nullptr;
  for (Node c = n->children; c; c = c->next)
    if (named(c, name)) return c;
  return nullptr;
}

std::string_view local_name(Node n) {
  if (!n || !n->name) return {};
  return reinterpret_cast<const char*>(n->name);
}

std::optional<std::string> find_attr(Node e, std::string_view name) {
  if (!e || e->type != XML_ELEMENT_NODE) return std::nullopt;
  // One pass: an exact match wins wherever it is; otherwise the first match ignoring letter case.
  const xmlAttr* folded = nullptr;
  for (const xmlAttr* a = e->properties; a; a = a->next) {
    if (a->ns || !a->name) continue;
    if (std::string_view(reinterpret_cast<const char*>(a->name)) == name) return attr_value(a);
    if (!folded && text::equals_ignoring_case(reinterpret_cast<const char*>(a->name), name)) folded = a;
  }
  if (folded) return attr_value(folded);
  return std::nullopt;
}

std::string attr(Node e, std::string_view name, std::string_view fallback) {
  auto v = find_attr(e, name);
  if (v) return std::move(*v);
  return std::string(fallback);
}

std::string own_text(Node e) {
  std::string text;
  if (!e) return text;
  for (Node c = e->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) break;
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
      text += reinterpret_cast<const char*>(c->content);
    }
  }
  return text;
}

ExpansionScope::ExpansionScope(const Document& doc) : doc_(doc.get()) {
  if (doc_) doc_->_private = this;
}

ExpansionScope::~ExpansionScope() {
  if (doc_) doc_->_private = nullptr;
}

std::string c14n_exclusive(Node element, bool with_comments) {
  if (!element || element->type != XML_ELEMENT_NODE || !element->doc) {
    throw ValueError("No hay elemento que canonicalizar");
  }
  std::unique_ptr<xmlOutputBuffer, OutputFree> out(xmlAllocOutputBuffer(nullptr));
  if (!out) throw std::bad_alloc();
  auto* top = const_cast<xmlNode*>(element);
  const int rc = xmlC14NExecute(top->doc, in_subtree, top, XML_C14N_EXCLUSIVE_1_0, nullptr,
                                with_comments ? 1 : 0, out.get());
  if (rc < 0) throw RuntimeError("No se pudo canonicalizar el XML");
  const xmlChar* content = xmlOutputBufferGetContent(out.get());
  const std::size_t size = xmlOutputBufferGetSize(out.get());
  return content ? std::string(reinterpret_cast<const char*>(content), size) : std::string();
}

std::string serialize(const Document& doc) {
  if (!doc) throw ValueError("No hay documento que escribir");
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &mem, &size, "UTF-8");
  if (!mem) throw std::bad_alloc();
  std::string out(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size));
  xmlFree(mem);
  return out;
}

}  // namespace orvanta::xml
