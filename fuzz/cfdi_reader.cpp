// The CFDI reader over any bytes: every view of the document, the JSON written from them, and the
// import's checks of amounts and dates.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/base/json.h"
#include "app/core/cfdi/xml_parser.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  try {
    const xml_parser::CfdiXml doc(fuzz::as_text(data, size));
    std::string out;
    json::Writer w(out);
    xml_parser::write_file_record(w, "fuzz.xml", doc);
    (void)doc.doctos_relacionados();
    (void)doc.moneda();
    (void)doc.tipo_cambio();
    // The import's own checks of amounts and dates read every element of the tree.
    try {
      doc.check_importable();
    } catch (const Error&) {
    }
  } catch (const Error&) {
    // Refused with a message: the expected end for bad input.
  }
  return 0;
}
