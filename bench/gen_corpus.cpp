// Writes a corpus of stamped CFDI files for the intake benchmarks, the same for the same seed:
// invoices (I) with concept-level and document-level taxes, credit notes (E), payments (P) with the
// Pagos 1.0 or 2.0 complement that pay earlier invoices, and payroll (N) with the Nómina 1.2
// complement; versions 3.3 and 4.0; 3 to 12 KB each. Optionally some broken files among them.
//
//   gen_corpus OUT_DIR [--count N] [--seed S] [--broken N]
//
// Files are named cfdi-000001.xml, … in generation order; --broken N adds N broken files at seeded
// places among the --count valid ones. The last lines of the output count what was written, as
// key=value.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each valid document's target size is drawn in [MIN_BYTES, MAX_BYTES], i.e. 3072 to 12288 bytes;
// MAX_BYTES also stops a document from growing past it.
constexpr std::size_t MIN_BYTES = 3 * 1024;
constexpr std::size_t MAX_BYTES = 12 * 1024;

// splitmix64: small, fast and the same on every platform, unlike the standard distributions.
class Rng {
 public:
  // The whole generator state is this one word, so copying an Rng (as sized does) snapshots its
  // sequence exactly, and the same seed always yields the same draws.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // Each call advances the state by a fixed step and then scrambles the result with shifts and
  // multiplies; it draws once per call.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // In [lo, hi].
  long range(long lo, long hi) {
    // Maps one 64-bit draw onto the inclusive range by remainder, e.g. range(1, 100) is 1 + next()
    // % 100.
    return lo + static_cast<long>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // True for 'percent' of the 100 equally weighted outcomes, e.g. chance(30) holds when the draw
  // is 1 to 30.
  bool chance(int percent) { return range(1, 100) <= percent; }
  // Uses one draw whatever the list. It returns a reference into items, so a caller passing a
  // braced list must copy the string within the same statement, before that temporary vector ends.
  const std::string& pick(const std::vector<std::string>& items) {
    return items[static_cast<std::size_t>(range(0, static_cast<long>(items.size()) - 1))];
  }

 private:
  std::uint64_t state_;
};

// Name pools for pick; changing a pool's length changes which entries a given seed picks.
const std::vector<std::string> kEmpresas = {
    "COMERCIALIZADORA DEL BAJÍO",    "SERVICIOS INTEGRALES DE MONTERREY",
    "DISTRIBUIDORA OCÉANO PACÍFICO", "CONSTRUCCIONES Y DISEÑOS DEL NORTE",
    "TECNOLOGÍA APLICADA PEÑA",      "ALIMENTOS FINOS DE PUEBLA",
    "TRANSPORTES RÁPIDOS DEL GOLFO", "FARMACÉUTICA SAN JOSÉ",
    "PAPELERÍA Y OFICINA CENTRAL",   "AGROINDUSTRIAS DE SINALOA"};
const std::vector<std::string> kPersonas = {"MARÍA FERNANDA LÓPEZ GARCÍA",  "JOSÉ LUIS MARTÍNEZ PEÑA",
                                            "ANA SOFÍA RAMÍREZ NÚÑEZ",      "JUAN CARLOS HERNÁNDEZ ORTIZ",
                                            "LUCÍA GUADALUPE TORRES MUÑOZ", "CARLOS ALBERTO SÁNCHEZ RÍOS"};
const std::vector<std::string> kProductos = {"Servicio de consultoría contable mensual",
                                             "Papel bond tamaño carta, caja con 10 paquetes",
                                             "Mantenimiento preventivo de equipo de cómputo",
                                             "Licencia anual de software administrativo",
                                             "Flete terrestre Querétaro – Monterrey",
                                             "Tóner para impresora láser, color negro",
                                             "Renta de oficina, mes corriente",
                                             "Honorarios por asesoría fiscal",
                                             "Café de grano, bolsa de 1 kg",
                                             "Arrendamiento de montacargas"};
const std::vector<std::string> kClaves = {"84111506", "14111507", "81112300", "43232300", "78101802",
                                          "44103103", "80131502", "84111600", "50201700", "24101600"};

// Writes ` name="value"` with its leading space, without XML escaping, so values must not contain
// quotes, < or &.
std::string attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

// Two decimals, e.g. 1234.5 gives "1234.50".
std::string money(double v) {
  std::array<char, 48> buf{};
  std::snprintf(buf.data(), buf.size(), "%.2f", v);
  return buf.data();
}

// Rounds to hundredths by adding half a cent and truncating, e.g. 0.125 gives 12.5 + 0.5 = 13
// cents, 0.13.
double cents(double v) { return static_cast<double>(static_cast<long long>(v * 100.0 + 0.5)) / 100.0; }

// One side of a document; cp becomes LugarExpedicion for the issuer and DomicilioFiscalReceptor
// for a 4.0 receiver.
struct Party {
  std::string rfc;
  std::string nombre;
  std::string regimen;
  std::string cp;
};

// An invoice paid in instalments, which later payments refer to.
struct Ppd {
  std::string uuid;
  double total = 0;
  // Instalments paid so far; starts at 0 and is raised by pago through a reference into ppd_.
  int parcialidades = 0;
};

struct Doc {
  // Type letter that main counts documents by.
  std::string tipo;
  std::string xml;
};

// All output comes from rng_ and the PPD pool, so it depends only on the seed and on the order of
// next and broken calls.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // One valid document of a type drawn with the mix of a small firm's month.
  Doc next() {
    const long roll = rng_.range(1, 100);
    // Rolls 1–55 give I, 56–65 E, 66–85 P and 86–100 N.
    const std::string tipo = roll <= 55 ? "I" : roll <= 65 ? "E" : roll <= 85 ? "P" : "N";
    // About 65 % of documents are version 4.0.
    const bool v4 = rng_.chance(65);
    // Payments need invoices to pay.
    if (tipo == "P" && !ppd_.empty()) return sized("P", v4);
    // A payment drawn before any PPD invoice exists is written as an invoice instead.
    return sized(tipo == "P" ? "I" : tipo, v4);
  }

  // A broken file: cut short, without stamp, with an amount that is no number, with a short UUID, empty
  // or not XML at all.
  std::string broken() {
    // A two-concept invoice, built directly rather than through sized, so it never joins the PPD
    // pool; it still consumes draws from the same generator.
    Doc d = build("I", rng_.chance(50), 2);
    // Six cases: 0 to 4, and 5 falls to default.
    switch (rng_.range(0, 5)) {
      case 0:
        return d.xml.substr(0, d.xml.size() / 2);
      case 1: {
        const auto a = d.xml.find("<tfd:TimbreFiscalDigital");
        // The stamp element is removed through its closing "/>", hence b + 2.
        const auto b = d.xml.find("/>", a);
        return d.xml.erase(a, b + 2 - a);
      }
      case 2: {
        // Marks the first rated transfer after the document-level total; an invoice whose concepts
        // are all exempt has none with an Importe there, so it is cut to a third instead.
        const auto at = d.xml.find("TotalImpuestosTrasladados=\"");
        const auto i = d.xml.find(" Importe=\"", d.xml.find("<cfdi:Traslado ", at));
        if (at == std::string::npos || i == std::string::npos) return d.xml.substr(0, d.xml.size() / 3);
        // 10 is the length of ` Importe="`, so the replacement starts at the value's first
        // character and ends at its closing quote.
        return d.xml.replace(i + 10, d.xml.find('"', i + 10) - (i + 10), "N/D");
      }
      case 3: {
        // In an invoice the first ` UUID="` is the stamp's; 7 skips that prefix, and offset 35 is
        // the last of its 36 characters, leaving 35.
        const auto u = d.xml.find(" UUID=\"") + 7;
        return d.xml.erase(u + 35, 1);
      }
      case 4:
        return "";
      default:
        return "Factura enviada por correo; favor de confirmar recepción.\n";
    }
  }

 private:
  // A document of about a size drawn between 3 and 12 KB, by the number of its lines.
  Doc sized(const std::string& tipo, bool v4) {
    // Target size for this document, 3072 to 12288 bytes.
    const auto target = static_cast<std::size_t>(rng_.range(MIN_BYTES, MAX_BYTES));
    // Each try starts from the same state, so the document kept is the one its draws describe.
    const Rng saved = rng_;
    // The pool is saved too, because a payment try raises instalment counts in it, and a discarded
    // try must leave none behind.
    const std::vector<Ppd> saved_ppd = ppd_;
    int items = 1;
    Doc d = build(tipo, v4, items);
    // State as it stood after the build being kept, restored once the search ends.
    Rng after = rng_;
    std::vector<Ppd> after_ppd = ppd_;
    // Adds one concept per try, up to 40, rebuilding from the saved state each time.
    while (d.xml.size() < target && items < 40) {
      rng_ = saved;
      ppd_ = saved_ppd;
      Doc bigger = build(tipo, v4, ++items);
      // The previous document stays when one more concept passes 12 KB, so it may end below
      // target, e.g. a 11900-byte target with tries of 11500 and 12300 bytes keeps the 11500-byte
      // one.
      if (bigger.xml.size() > MAX_BYTES) break;
      d = std::move(bigger);
      after = rng_;
      after_ppd = ppd_;
    }
    rng_ = after;
    ppd_ = std::move(after_ppd);
    // Only a kept PPD invoice joins the pool that later payments and credit notes draw from.
    if (d.tipo == "I" && d.xml.find("MetodoPago=\"PPD\"") != std::string::npos) ppd_.push_back(last_ppd_);
    // Trims the pool once it passes 400, e.g. 401 entries drop the oldest 200 and 201 remain.
    if (ppd_.size() > 400) ppd_.erase(ppd_.begin(), ppd_.begin() + 200);
    return d;
  }

  // One draw per character.
  std::string digits(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + rng_.range(0, 9));
    return out;
  }
  std::string letters(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>('A' + rng_.range(0, 25));
    return out;
  }
  // Random characters from the table with '=' last; all n positions draw before the last is
  // overwritten, so n must be at least 1.
  std::string base64(std::size_t n) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out(n, 'A');
    for (auto& c : out) c = table[rng_.next() % 64];
    out[n - 1] = '=';
    return out;
  }
  // 32 hex digits with a hyphen before digits 8, 12, 16 and 20, giving 8-4-4-4-12 groups and 36
  // characters.
  std::string uuid() {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
      out += hex[rng_.next() % 16];
    }
    // Index 14 is the first character of the third group, which is always '4', as in random UUIDs.
    out[14] = '4';
    return out;
  }
  // Year fixed at 2024; days stop at 28 so every month is valid, and hours run 7 to 20.
  std::string fecha() {
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "2024-%02ld-%02ldT%02ld:%02ld:%02ld", rng_.range(1, 12),
                  rng_.range(1, 28), rng_.range(7, 20), rng_.range(0, 59), rng_.range(0, 59));
    return buf.data();
  }
  Party party(bool moral) {
    Party p;
    // A moral person gets 3 leading letters and a natural person 4, giving 12- or 13-character
    // RFCs.
    p.rfc = letters(moral ? 3 : 4) + digits(6) + letters(1) + digits(1) + letters(1);
    p.nombre = moral ? rng_.pick(kEmpresas) : rng_.pick(kPersonas);
    p.regimen = moral ? "601" : rng_.pick({"612", "626", "605"});
    p.cp = digits(5);
    return p;
  }

  // Shared by open, parties and timbre, so the stamp repeats the header's date and seal.
  struct Header {
    bool v4 = true;
    std::string tipo;
    std::string fecha;
    std::string uuid;
    std::string sello;
    Party emisor;
    Party receptor;
  };

  // 'extra_ns' adds a complement namespace such as the payments one, and 'amounts' is spliced
  // between Certificado and TipoDeComprobante; Serie follows the type and Exportacion is written
  // only in 4.0.
  std::string open(const Header& h, const std::string& extra_ns, const std::string& amounts) {
    const std::string ns = h.v4 ? "http://www.sat.gob.mx/cfd/4" : "http://www.sat.gob.mx/cfd/3";
    const std::string xsd = h.v4 ? "http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd"
                                 : "http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante xmlns:cfdi=\"" + ns +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"" + extra_ns +
           " xsi:schemaLocation=\"" + ns + " " + xsd + "\"" + attr("Version", h.v4 ? "4.0" : "3.3") +
           attr("Serie", h.tipo == "N"   ? "NOM"
                         : h.tipo == "P" ? "CP"
                         : h.tipo == "E" ? "NC"
                                         : "F") +
           attr("Folio", std::to_string(rng_.range(1, 99999))) + attr("Fecha", h.fecha) +
           attr("Sello", h.sello) + attr("NoCertificado", "0000100000050" + digits(7)) +
           attr("Certificado", "MIIF" + base64(1900)) + amounts + attr("TipoDeComprobante", h.tipo) +
           (h.v4 ? attr("Exportacion", "01") : "") + attr("LugarExpedicion", h.emisor.cp) + ">\n";
  }

  std::string parties(const Header& h, const std::string& uso) {
    std::string x = "  <cfdi:Emisor" + attr("Rfc", h.emisor.rfc) + attr("Nombre", h.emisor.nombre) +
                    attr("RegimenFiscal", h.emisor.regimen) + "/>\n";
    x += "  <cfdi:Receptor" + attr("Rfc", h.receptor.rfc) + attr("Nombre", h.receptor.nombre);
    // Only 4.0 carries the receiver's domicile and regime.
    if (h.v4)
      x += attr("DomicilioFiscalReceptor", h.receptor.cp) + attr("RegimenFiscalReceptor", h.receptor.regimen);
    return x + attr("UsoCFDI", uso) + "/>\n";
  }

  // FechaTimbrado equals the header date and SelloCFD the document seal.
  std::string timbre(const Header& h) {
    return "    <tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
           "xsi:schemaLocation=\"http://www.sat.gob.mx/TimbreFiscalDigital "
           "http://www.sat.gob.mx/sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd\"" +
           attr("Version", "1.1") + attr("UUID", h.uuid) + attr("FechaTimbrado", h.fecha) +
           attr("RfcProvCertif", "SPR190613I52") + attr("SelloCFD", h.sello) +
           attr("NoCertificadoSAT", "00001000000505142236") + attr("SelloSAT", base64(344)) + "/>\n";
  }

  Header header(const std::string& tipo, bool v4) {
    Header h;
    h.v4 = v4;
    h.tipo = tipo;
    h.fecha = fecha();
    h.uuid = uuid();
    h.sello = base64(344);
    // A payroll issuer is always a moral person and its receiver never is; otherwise 75 % and 60 %
    // of parties are moral.
    h.emisor = party(tipo == "N" || rng_.chance(75));
    h.receptor = party(tipo != "N" && rng_.chance(60));
    return h;
  }

  Doc build(const std::string& tipo, bool v4, int items) {
    if (tipo == "P") return pago(v4, items);
    if (tipo == "N") return nomina(v4, items);
    // Invoices (I) and credit notes (E) share factura.
    return factura(tipo, v4, items);
  }

  // An invoice or a credit note: each concept carries its own taxes (16 % IVA, sometimes exempt,
  // sometimes with IVA and ISR withheld for services), and the document sums them.
  Doc factura(const std::string& tipo, bool v4, int items) {
    Header h = header(tipo, v4);
    // Withholding applies only from a 612 issuer to a 601 receiver (any moral receiver), and then
    // 70 % of the time.
    const bool retiene = h.receptor.regimen == "601" && h.emisor.regimen == "612" && rng_.chance(70);
    const bool usd = tipo == "I" && rng_.chance(8);
    // Dollars (8 %) and instalment payment (30 %) are drawn only for invoices, never for credit
    // notes.
    const bool ppd = tipo == "I" && rng_.chance(30);
    std::string conceptos = "  <cfdi:Conceptos>\n";
    double subtotal = 0, base16 = 0, iva = 0, ret_iva = 0, ret_isr = 0, base_exenta = 0;
    for (int i = 0; i < items; ++i) {
      const long cantidad = rng_.range(1, 20);
      // Unit price from 15.00 to 25000.00.
      const double unitario = cents(static_cast<double>(rng_.range(1500, 2500000)) / 100.0);
      // E.g. 3 × 19.99 = 59.97.
      const double importe = cents(static_cast<double>(cantidad) * unitario);
      const bool exento = rng_.chance(10);
      subtotal += importe;
      conceptos += "    <cfdi:Concepto" + attr("ClaveProdServ", rng_.pick(kClaves)) +
                   attr("NoIdentificacion", "SKU-" + digits(5)) + attr("Cantidad", std::to_string(cantidad)) +
                   attr("ClaveUnidad", rng_.pick({"E48", "H87", "ACT", "KGM"})) + attr("Unidad", "Pieza") +
                   attr("Descripcion", rng_.pick(kProductos)) + attr("ValorUnitario", money(unitario)) +
                   attr("Importe", money(importe)) + (v4 ? attr("ObjetoImp", "02") : "") + ">\n";
      conceptos += "      <cfdi:Impuestos>\n        <cfdi:Traslados>\n";
      if (exento) {
        base_exenta += importe;
        conceptos += "          <cfdi:Traslado" + attr("Base", money(importe)) + attr("Impuesto", "002") +
                     attr("TipoFactor", "Exento") + "/>\n";
      } else {
        // Each concept's tax is rounded before summing, e.g. 59.97 × 0.16 = 9.5952, written 9.60.
        const double t = cents(importe * 0.16);
        base16 += importe;
        iva += t;
        conceptos += "          <cfdi:Traslado" + attr("Base", money(importe)) + attr("Impuesto", "002") +
                     attr("TipoFactor", "Tasa") + attr("TasaOCuota", "0.160000") + attr("Importe", money(t)) +
                     "/>\n";
      }
      conceptos += "        </cfdi:Traslados>\n";
      if (retiene && !exento) {
        // Exempt concepts withhold nothing; on 1000.00 the rates give 106.67 IVA and 100.00 ISR.
        const double ri = cents(importe * 0.106667), rs = cents(importe * 0.10);
        ret_iva += ri;
        ret_isr += rs;
        conceptos += "        <cfdi:Retenciones>\n          <cfdi:Retencion" + attr("Base", money(importe)) +
                     attr("Impuesto", "002") + attr("TipoFactor", "Tasa") + attr("TasaOCuota", "0.106667") +
                     attr("Importe", money(ri)) + "/>\n          <cfdi:Retencion" +
                     attr("Base", money(importe)) + attr("Impuesto", "001") + attr("TipoFactor", "Tasa") +
                     attr("TasaOCuota", "0.100000") + attr("Importe", money(rs)) +
                     "/>\n        </cfdi:Retenciones>\n";
      }
      conceptos += "      </cfdi:Impuestos>\n    </cfdi:Concepto>\n";
    }
    conceptos += "  </cfdi:Conceptos>\n";
    // Exempt amounts count in the subtotal with no tax, e.g. one taxed 1000.00 concept with
    // withholding gives 1000 + 160 − 106.67 − 100 = 953.33.
    const double total = cents(subtotal + iva - ret_iva - ret_isr);

    std::string impuestos = "  <cfdi:Impuestos";
    if (ret_iva + ret_isr > 0) impuestos += attr("TotalImpuestosRetenidos", money(ret_iva + ret_isr));
    impuestos += attr("TotalImpuestosTrasladados", money(iva)) + ">\n";
    // Retention totals appear only when something was withheld, ISR (001) before IVA (002).
    if (ret_iva + ret_isr > 0) {
      impuestos += "    <cfdi:Retenciones>\n      <cfdi:Retencion" + attr("Impuesto", "001") +
                   attr("Importe", money(ret_isr)) + "/>\n      <cfdi:Retencion" + attr("Impuesto", "002") +
                   attr("Importe", money(ret_iva)) + "/>\n    </cfdi:Retenciones>\n";
    }
    impuestos += "    <cfdi:Traslados>\n";
    // 3.3 writes no Base at document level.
    if (base16 > 0)
      impuestos += "      <cfdi:Traslado" + (v4 ? attr("Base", money(base16)) : "") +
                   attr("Impuesto", "002") + attr("TipoFactor", "Tasa") + attr("TasaOCuota", "0.160000") +
                   attr("Importe", money(iva)) + "/>\n";
    // Only 4.0 gets a document-level exempt line.
    if (base_exenta > 0 && v4)
      impuestos += "      <cfdi:Traslado" + attr("Base", money(base_exenta)) + attr("Impuesto", "002") +
                   attr("TipoFactor", "Exento") + "/>\n";
    impuestos += "    </cfdi:Traslados>\n  </cfdi:Impuestos>\n";

    // A PPD invoice takes FormaPago 99 and draws nothing here, so the choice shifts every later
    // draw.
    std::string amounts = attr("FormaPago", ppd ? "99" : rng_.pick({"01", "03", "04", "28"})) +
                          attr("SubTotal", money(subtotal)) + attr("Moneda", usd ? "USD" : "MXN") +
                          (usd ? attr("TipoCambio", "17.0523") : "") + attr("Total", money(total)) +
                          attr("MetodoPago", ppd ? "PPD" : "PUE");
    // The header is written after the concepts, so its Total is known and its Folio is drawn after
    // the concept draws.
    std::string x = open(h, "", amounts);
    // A credit note cites a random pooled PPD invoice, or nothing while the pool is empty.
    if (tipo == "E" && !ppd_.empty()) {
      x += "  <cfdi:CfdiRelacionados" + attr("TipoRelacion", "01") + ">\n    <cfdi:CfdiRelacionado" +
           attr("UUID",
                ppd_[static_cast<std::size_t>(rng_.range(0, static_cast<long>(ppd_.size()) - 1))].uuid) +
           "/>\n  </cfdi:CfdiRelacionados>\n";
    }
    x += parties(h, tipo == "E" ? "G02" : rng_.pick({"G01", "G03", "I04"}));
    x += conceptos + impuestos;
    x += "  <cfdi:Complemento>\n" + timbre(h) + "  </cfdi:Complemento>\n</cfdi:Comprobante>\n";
    // Recorded for sized, which adds it to the pool once this document is kept.
    if (ppd) last_ppd_ = Ppd{h.uuid, total, 0};
    return Doc{tipo, x};
  }

  // A payment of earlier PPD invoices, instalment by instalment; now and then an instalment that an
  // earlier payment already covered.
  Doc pago(bool v4, int items) {
    Header h = header("P", v4);
    const std::string p = v4 ? "pago20" : "pago10";
    const std::string ns = v4 ? " xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\""
                              : " xmlns:pago10=\"http://www.sat.gob.mx/Pagos\"";
    // More than 4 concepts give two Pago elements of items / 2 documents each, e.g. 7 gives 2 × 3;
    // otherwise one Pago covers them all.
    const int pagos = items > 4 ? 2 : 1;
    std::string body;
    double monto_total = 0;
    for (int k = 0; k < pagos; ++k) {
      std::string doctos;
      double monto = 0;
      for (int i = 0; i < std::max(1, items / pagos); ++i) {
        // A reference, so the raised instalment count persists in the pool; next calls pago only
        // while the pool is non-empty.
        Ppd& f = ppd_[static_cast<std::size_t>(rng_.range(0, static_cast<long>(ppd_.size()) - 1))];
        // In 5 % of documents the count stays, repeating the previous payment's instalment number;
        // an invoice never paid before then still shows instalment 1.
        if (!rng_.chance(5)) ++f.parcialidades;
        const int n = std::max(1, f.parcialidades);
        const double pagado = cents(f.total / 3.0);
        // Each instalment pays a third of the total, e.g. total 300.00: instalment 1 has balance
        // 300 and leaves 200, instalment 3 has 100 and leaves 0, instalment 4 has 0 and leaves 0
        // through the max.
        const double anterior = cents(f.total - pagado * (n - 1));
        monto += pagado;
        doctos += "      <" + p + ":DoctoRelacionado" + attr("IdDocumento", f.uuid) + attr("Serie", "F") +
                  attr("Folio", digits(4)) + attr("MonedaDR", "MXN") +
                  (v4 ? attr("EquivalenciaDR", "1") : attr("MetodoDePagoDR", "PPD")) +
                  attr("NumParcialidad", std::to_string(n)) + attr("ImpSaldoAnt", money(anterior)) +
                  attr("ImpPagado", money(pagado)) +
                  attr("ImpSaldoInsoluto", money(std::max(0.0, anterior - pagado))) +
                  (v4 ? attr("ObjetoImpDR", "02") : "");
        if (v4) {
          // The paid amount is taken as IVA-inclusive, e.g. 116.00 gives base 100.00 and tax
          // 16.00.
          const double base = cents(pagado / 1.16);
          doctos +=
              ">\n        <pago20:ImpuestosDR>\n          <pago20:TrasladosDR>\n            "
              "<pago20:TrasladoDR" +
              attr("BaseDR", money(base)) + attr("ImpuestoDR", "002") + attr("TipoFactorDR", "Tasa") +
              attr("TasaOCuotaDR", "0.160000") + attr("ImporteDR", money(cents(base * 0.16))) +
              "/>\n          </pago20:TrasladosDR>\n        </pago20:ImpuestosDR>\n      "
              "</pago20:DoctoRelacionado>\n";
        } else {
          doctos += "/>\n";
        }
      }
      // The sum of rounded documents is rounded again, and the same Monto feeds the Pago-level tax
      // and the 4.0 Totales.
      monto = cents(monto);
      monto_total += monto;
      body += "    <" + p + ":Pago" + attr("FechaPago", h.fecha) + attr("FormaDePagoP", "03") +
              attr("MonedaP", "MXN") + (v4 ? attr("TipoCambioP", "1") : "") + attr("Monto", money(monto)) +
              attr("NumOperacion", digits(8)) + ">\n" + doctos;
      if (v4) {
        const double base = cents(monto / 1.16);
        body += "      <pago20:ImpuestosP>\n        <pago20:TrasladosP>\n          <pago20:TrasladoP" +
                attr("BaseP", money(base)) + attr("ImpuestoP", "002") + attr("TipoFactorP", "Tasa") +
                attr("TasaOCuotaP", "0.160000") + attr("ImporteP", money(cents(base * 0.16))) +
                "/>\n        </pago20:TrasladosP>\n      </pago20:ImpuestosP>\n";
      }
      body += "    </" + p + ":Pago>\n";
    }
    std::string complemento = "    <" + p + ":Pagos" + attr("Version", v4 ? "2.0" : "1.0") + ">\n";
    if (v4) {
      const double base = cents(monto_total / 1.16);
      complemento += "      <pago20:Totales" + attr("TotalTrasladosBaseIVA16", money(base)) +
                     attr("TotalTrasladosImpuestoIVA16", money(cents(base * 0.16))) +
                     attr("MontoTotalPagos", money(monto_total)) + "/>\n";
    }
    complemento += body + "    </" + p + ":Pagos>\n";

    // The document itself carries zero amounts in currency XXX; the amounts live in the
    // complement.
    std::string x = open(h, ns, attr("SubTotal", "0") + attr("Moneda", "XXX") + attr("Total", "0"));
    x += parties(h, v4 ? "CP01" : "P01");
    x += "  <cfdi:Conceptos>\n    <cfdi:Concepto" + attr("ClaveProdServ", "84111506") +
         attr("Cantidad", "1") + attr("ClaveUnidad", "ACT") + attr("Descripcion", "Pago") +
         attr("ValorUnitario", "0") + attr("Importe", "0") + (v4 ? attr("ObjetoImp", "01") : "") +
         "/>\n  </cfdi:Conceptos>\n";
    x += "  <cfdi:Complemento>\n" + complemento + timbre(h) + "  </cfdi:Complemento>\n</cfdi:Comprobante>\n";
    return Doc{"P", x};
  }

  // A fortnight's payroll receipt with the Nómina 1.2 complement.
  Doc nomina(bool v4, int items) {
    Header h = header("N", v4);
    std::string percepciones, deducciones;
    double gravado = 0, exento = 0, deducido = 0, isr = 0;
    const std::vector<std::string> claves_p = {"001", "002", "010", "019", "028", "029", "038"};
    const std::vector<std::string> claves_d = {"001", "002", "004", "006", "010", "011"};
    for (int i = 0; i < std::max(1, items); ++i) {
      // Taxable pay per line is 200.00 to 15000.00; 30 % of lines add 10.00 to 1000.00 exempt.
      const double g = cents(static_cast<double>(rng_.range(20000, 1500000)) / 100.0);
      const double e = rng_.chance(30) ? cents(static_cast<double>(rng_.range(1000, 100000)) / 100.0) : 0.0;
      gravado += g;
      exento += e;
      percepciones += "        <nomina12:Percepcion" + attr("TipoPercepcion", rng_.pick(claves_p)) +
                      attr("Clave", digits(3)) + attr("Concepto", "Sueldos, salarios y prestaciones") +
                      attr("ImporteGravado", money(g)) + attr("ImporteExento", money(e)) + "/>\n";
    }
    // Half as many deductions as concepts, at least one; the first is always ISR at 12 % of
    // taxable pay, e.g. 10000.00 gives 1200.00.
    const int n_deducciones = std::max(1, items / 2);
    for (int i = 0; i < n_deducciones; ++i) {
      const bool es_isr = i == 0;
      const double d =
          es_isr ? cents(gravado * 0.12) : cents(static_cast<double>(rng_.range(5000, 150000)) / 100.0);
      if (es_isr) isr = d;
      deducido += d;
      deducciones += "        <nomina12:Deduccion" +
                     attr("TipoDeduccion", es_isr ? "002" : rng_.pick(claves_d)) + attr("Clave", digits(3)) +
                     attr("Concepto", es_isr ? "ISR" : "Cuota obrero patronal IMSS") +
                     attr("Importe", money(d)) + "/>\n";
    }
    const double percibido = cents(gravado + exento);
    // A 50.00 subsidy is paid only when taxable pay is under 3000.00.
    const double subsidio = gravado < 3000 ? 50.0 : 0.0;
    // E.g. 2500.00 taxable with only the ISR deduction of 300.00 gives 2500 + 50 − 300 = 2250.00.
    const double total = cents(percibido + subsidio - deducido);
    std::string complemento =
        "    <nomina12:Nomina xmlns:nomina12=\"http://www.sat.gob.mx/nomina12\"" + attr("Version", "1.2") +
        attr("TipoNomina", "O") + attr("FechaPago", h.fecha.substr(0, 10)) +
        attr("FechaInicialPago", "2024-01-01") + attr("FechaFinalPago", "2024-01-15") +
        attr("NumDiasPagados", "15") + attr("TotalPercepciones", money(percibido)) +
        attr("TotalDeducciones", money(deducido)) + attr("TotalOtrosPagos", money(subsidio)) +
        ">\n      <nomina12:Emisor" + attr("RegistroPatronal", "Y" + digits(10)) +
        "/>\n      <nomina12:Receptor" + attr("Curp", letters(4) + digits(6) + "HDFRRN0" + digits(1)) +
        attr("NumSeguridadSocial", digits(11)) + attr("FechaInicioRelLaboral", "2019-03-01") +
        attr("Antigüedad", "P255W") + attr("TipoContrato", "01") + attr("TipoJornada", "01") +
        attr("TipoRegimen", "02") + attr("NumEmpleado", digits(5)) + attr("Departamento", "Contabilidad") +
        attr("Puesto", "Auxiliar contable") + attr("RiesgoPuesto", "1") + attr("PeriodicidadPago", "04") +
        attr("SalarioBaseCotApor", money(gravado / 15.0)) +
        attr("SalarioDiarioIntegrado", money(gravado / 14.0)) + attr("ClaveEntFed", "CMX") + "/>\n";
    complemento += "      <nomina12:Percepciones" + attr("TotalSueldos", money(percibido)) +
                   attr("TotalGravado", money(gravado)) + attr("TotalExento", money(exento)) + ">\n" +
                   percepciones + "      </nomina12:Percepciones>\n";
    // Other deductions are everything but the ISR line, which goes to TotalImpuestosRetenidos.
    complemento +=
        "      <nomina12:Deducciones" + attr("TotalOtrasDeducciones", money(cents(deducido - isr))) +
        attr("TotalImpuestosRetenidos", money(isr)) + ">\n" + deducciones + "      </nomina12:Deducciones>\n";
    complemento += "      <nomina12:OtrosPagos>\n        <nomina12:OtroPago" + attr("TipoOtroPago", "002") +
                   attr("Clave", "002") + attr("Concepto", "Subsidio para el empleo") +
                   attr("Importe", money(subsidio)) + ">\n          <nomina12:SubsidioAlEmpleo" +
                   attr("SubsidioCausado", money(subsidio)) +
                   "/>\n        </nomina12:OtroPago>\n      </nomina12:OtrosPagos>\n    </nomina12:Nomina>\n";

    std::string x = open(h, "",
                         attr("SubTotal", money(percibido + subsidio)) + attr("Descuento", money(deducido)) +
                             attr("Moneda", "MXN") + attr("Total", money(total)) + attr("MetodoPago", "PUE"));
    x += parties(h, v4 ? "CN01" : "P01");
    x += "  <cfdi:Conceptos>\n    <cfdi:Concepto" + attr("ClaveProdServ", "84111505") +
         attr("Cantidad", "1") + attr("ClaveUnidad", "ACT") + attr("Descripcion", "Pago de nómina") +
         attr("ValorUnitario", money(percibido + subsidio)) + attr("Importe", money(percibido + subsidio)) +
         attr("Descuento", money(deducido)) + (v4 ? attr("ObjetoImp", "01") : "") +
         "/>\n  </cfdi:Conceptos>\n";
    x += "  <cfdi:Complemento>\n" + complemento + timbre(h) + "  </cfdi:Complemento>\n</cfdi:Comprobante>\n";
    return Doc{"N", x};
  }

  Rng rng_;
  // PPD invoices open to payments and credit notes, oldest first.
  std::vector<Ppd> ppd_;
  // The PPD invoice from the latest factura build, pushed to ppd_ by sized.
  Ppd last_ppd_;
};

[[noreturn]] void usage() {
  std::cerr << "Uso: gen_corpus CARPETA [--count N] [--seed S] [--broken N]\n";
  std::exit(2);
}

// Trailing characters or a negative value end the program through usage.
long number(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0) usage();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  const fs::path out = argv[1];
  long count = 20000, seed = 2024, broken = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, so an option last on the line is a usage error.
    if (i + 1 >= argc) usage();
    if (a == "--count")
      count = number(argv[++i]);
    else if (a == "--seed")
      seed = number(argv[++i]);
    else if (a == "--broken")
      broken = number(argv[++i]);
    else
      usage();
  }
  fs::create_directories(out);

  Generator gen(static_cast<std::uint64_t>(seed));
  // Where the broken files go among the valid ones.
  Rng places(static_cast<std::uint64_t>(seed) ^ 0x5EEDULL);
  std::set<long> broken_at;
  while (static_cast<long>(broken_at.size()) < broken) broken_at.insert(places.range(1, count + broken));

  std::map<std::string, long> by_type;
  std::size_t min_size = SIZE_MAX, max_size = 0, total = 0;
  // Broken files sit at the chosen numbers and valid ones fill the rest, so exactly 'count' are
  // valid.
  for (long n = 1; n <= count + broken; ++n) {
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "cfdi-%06ld.xml", n);
    std::string xml;
    if (broken_at.count(n)) {
      // Broken files draw from the same generator, so --broken also changes the valid documents
      // after them.
      xml = gen.broken();
    } else {
      Doc d = gen.next();
      // Keys such as "I-4.0"; only a 4.0 document has Version="4.0", since complements write 1.1,
      // 1.2 or 2.0.
      ++by_type[d.tipo + (d.xml.find("Version=\"4.0\"") != std::string::npos ? "-4.0" : "-3.3")];
      min_size = std::min(min_size, d.xml.size());
      max_size = std::max(max_size, d.xml.size());
      total += d.xml.size();
      xml = std::move(d.xml);
    }
    std::ofstream f(out / name.data(), std::ios::binary);
    f << xml;
    // A failed write stops with status 1, leaving the files already written.
    if (!f) {
      std::cerr << "No se pudo escribir " << (out / name.data()).string() << "\n";
      return 1;
    }
  }
  // The map prints keys sorted, e.g. type_E-3.3 before type_I-4.0.
  for (const auto& [k, v] : by_type) std::cout << "type_" << k << "=" << v << "\n";
  std::cout << "valid=" << count << "\nbroken=" << broken << "\n";
  // Skipped for count 0 to avoid dividing by zero; the average is integer division.
  if (count > 0)
    std::cout << "min_bytes=" << min_size << "\nmax_bytes=" << max_size << "\navg_bytes=" << total / count
              << "\n";
  return 0;
}
