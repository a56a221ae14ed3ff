/*
 * Seeds the test database with CFDI rows and their XML files, so report tests run against known
 * data. Each document goes from a CfdiFields description through fila, which builds the row the
 * import would make, including the tax summary taken from the same XML. It then goes to guardar,
 * which inserts it inside db::with_write_retry; store_cfdi writes the file first unless asked not
 * to. The other store_ helpers insert one row each in the same way, and sembrar_mes_de_muestra
 * combines them all into the sample month.
 */
#include "tests/support/report_fixture.h"

#include "app/core/base/json.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/test_support.h"

namespace orvanta::test {
namespace {

// Builds the row for one CFDI from its fields and the XML they render to. The status is always
// "validated" and the file name is the UUID plus .xml, whatever path is given. Only the first ten
// characters of fecha are kept, so "2024-03-01T12:00:00" is stored as "2024-03-01".
models::CfdiDocument fila(const CfdiFields& f, const std::string& semaforo, const std::string& path) {
  const std::string xml = cfdi_xml(f);
  models::CfdiDocument d;
  d.uuid_cfdi = f.uuid;
  d.rfc_emisor = f.rfc_emisor;
  d.rfc_receptor = f.rfc_receptor;
  d.nombre_emisor = f.nombre_emisor;
  d.nombre_receptor = f.nombre_receptor;
  d.total = f.total;
  d.fecha_emision = f.fecha.substr(0, 10);
  d.tipo_comprobante = f.tipo;
  d.serie = f.serie;
  d.folio = f.folio;
  // An empty payment form or method leaves the row's field at its default instead of storing an
  // empty string.
  if (!f.forma_pago.empty()) d.forma_pago = f.forma_pago;
  if (!f.metodo_pago.empty()) d.metodo_pago = f.metodo_pago;
  d.moneda = f.moneda;
  d.tipo_cambio = f.tipo_cambio;
  // Cleared before the writer is built on it, so the field holds only the summary extracted from
  // this document's XML.
  d.impuestos_json.clear();
  json::Writer w(d.impuestos_json);
  xml_parser::write_json(w, xml_parser::extract_impuestos_summary(xml));
  d.file_name = f.uuid + ".xml";
  d.file_path = path;
  d.status = "validated";
  d.semaforo = semaforo;
  return d;
}

models::CfdiDocument guardar(models::CfdiDocument d) {
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), d); });
  return d;
}

}  // namespace

// Inserts an RFC whose razón social is derived from the RFC itself, and returns the id as the row
// holds it after the insert; sembrar_mes_de_muestra passes that id on to store_coeficiente.
std::string store_rfc(const std::string& rfc, const std::string& tipo, bool activo) {
  models::Rfc r;
  r.rfc = rfc;
  r.razon_social = "Razón social de " + rfc;
  r.tipo = tipo;
  r.is_active = activo;
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), r); });
  return r.id;
}

models::CfdiDocument store_cfdi(const std::filesystem::path& dir, const CfdiFields& f,
                                const std::string& semaforo, bool sin_archivo) {
  // The path is built even when no file is written, so a sin_archivo row still points at
  // dir/<uuid>.xml, a file that never exists.
  const auto path = dir / (f.uuid + ".xml");
  if (!sin_archivo) write_file(path, cfdi_xml(f));
  return guardar(fila(f, semaforo, path.string()));
}

models::CfdiDocument store_cfdi_sin_archivo(const std::filesystem::path& dir, const CfdiFields& f,
                                            const std::string& semaforo) {
  return store_cfdi(dir, f, semaforo, true);
}

// Links an invoice to a payment. The currency is always MXN, whatever the invoice's own currency
// is.
void store_relacion(const std::string& uuid_factura, const std::optional<std::string>& uuid_pago,
                    const std::string& monto, const std::optional<std::string>& fecha_pago,
                    const std::string& num_parcialidad) {
  models::PagoRelacion r;
  r.uuid_factura = uuid_factura;
  r.uuid_pago = uuid_pago;
  r.monto_pagado = monto;
  r.num_parcialidad = num_parcialidad;
  r.fecha_pago = fecha_pago;
  r.moneda = "MXN";
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), r); });
}

void store_coeficiente(const std::string& rfc_id, int anio, int mes, const std::string& valor) {
  models::RfcCoeficiente c;
  c.rfc_id = rfc_id;
  c.anio = anio;
  c.mes = mes;
  c.coeficiente = valor;
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), c); });
}

void store_clasificacion(const std::string& rfc_receptor, const std::string& rfc_emisor,
                         const std::string& tipo) {
  models::DiotClasificacion c;
  c.rfc_receptor = rfc_receptor;
  c.rfc_emisor = rfc_emisor;
  c.tipo_operacion = tipo;
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), c); });
}

CfdiTax iva16(const std::string& base, const std::string& iva) {
  CfdiTax t;
  t.base = base;
  t.importe = iva;
  return t;
}

namespace {

// An invoice with UUID number n, stamped at noon on fecha. The receptor's name is the firm's when
// the receptor is RFC_FIRMA, and "CLIENTE <rfc>" otherwise. PPD invoices get forma_pago "99"; any
// other method gets "03". Example: factura(102, "2024-03-10", ..., "PPD", ...) yields fecha
// "2024-03-10T12:00:00" and forma_pago "99".
CfdiFields factura(int n, const std::string& fecha, const std::string& emisor,
                   const std::string& nombre_emisor, const std::string& receptor, const std::string& metodo,
                   const std::string& subtotal, const std::string& total, std::vector<CfdiTax> traslados) {
  CfdiFields f;
  f.uuid = numbered_uuid(n);
  f.fecha = fecha + "T12:00:00";
  f.rfc_emisor = emisor;
  f.nombre_emisor = nombre_emisor;
  f.rfc_receptor = receptor;
  f.nombre_receptor = receptor == RFC_FIRMA ? "FIRMA DE PRUEBA SC" : "CLIENTE " + receptor;
  f.metodo_pago = metodo;
  f.forma_pago = metodo == "PPD" ? "99" : "03";
  f.subtotal = subtotal;
  f.total = total;
  f.traslados = std::move(traslados);
  return f;
}

// A payment complement with one payment of monto that covers the single related document
// factura_uuid. It is stamped at 09:00, and monto also becomes the payment total.
CfdiFields pago(int n, const std::string& fecha, const std::string& emisor, const std::string& receptor,
                const std::string& factura_uuid, const std::string& monto) {
  CfdiDocto d;
  d.id_documento = factura_uuid;
  d.imp_pagado = monto;
  CfdiFields f = CfdiFields::pago({CfdiPago{monto, {d}}}, numbered_uuid(n));
  f.fecha = fecha + "T09:00:00";
  f.rfc_emisor = emisor;
  f.rfc_receptor = receptor;
  f.monto_total_pagos = monto;
  return f;
}

// A payroll CFDI issued by RFC_FIRMA to the employee. The payment date in the payroll data equals
// the document date, and the document is stamped at 08:00.
CfdiFields nomina(int n, const std::string& fecha, const std::string& rfc_empleado, const std::string& nombre,
                  CfdiNomina datos) {
  datos.fecha_pago = fecha;
  CfdiFields f = CfdiFields::nomina12(std::move(datos), numbered_uuid(n));
  f.fecha = fecha + "T08:00:00";
  f.rfc_emisor = RFC_FIRMA;
  f.nombre_emisor = "FIRMA DE PRUEBA SC";
  f.rfc_receptor = rfc_empleado;
  f.nombre_receptor = nombre;
  return f;
}

}  // namespace

// Runs in a fixed order: the RFCs come first, because the coefficients need the firm's id. UUIDs
// 101–108 are issued documents, 201–208 are received documents and 301–305 are payroll.
void sembrar_mes_de_muestra(const std::filesystem::path& dir) {
  const std::string firma = store_rfc(RFC_FIRMA, "ambos");
  store_rfc(RFC_EMISORA, "emisor");
  store_rfc(RFC_INACTIVA, "ambos", false);
  store_coeficiente(firma, 2024, 3, "0.2150");
  store_coeficiente(firma, 2024, 2, "0.5");

  const std::string cliente = "CLI010101AB1";
  // Issued.
  store_cfdi(dir, factura(101, "2024-03-01", RFC_FIRMA, "FIRMA DE PRUEBA SC", cliente, "PUE", "1000.00",
                          "1160.00", {iva16("1000.00", "160.00")}));
  store_cfdi(dir, factura(102, "2024-03-10", RFC_FIRMA, "FIRMA DE PRUEBA SC", cliente, "PPD", "2000.00",
                          "2320.00", {iva16("2000.00", "320.00")}));
  store_cfdi(dir,
             factura(103, "2024-03-12", RFC_FIRMA, "FIRMA DE PRUEBA SC", cliente, "PUE", "500.00", "580.00",
                     {iva16("500.00", "80.00")}),
             "rojo");
  {
    // A tipo E document issued by the firm and marked rojo.
    CfdiFields nc = factura(104, "2024-03-15", RFC_FIRMA, "FIRMA DE PRUEBA SC", cliente, "PUE", "100.00",
                            "116.00", {iva16("100.00", "16.00")});
    nc.tipo = "E";
    store_cfdi(dir, nc, "rojo");
  }
  {
    // Two transfer rates on one invoice: 8 % on 1000.00 and 16 % on 100.00, plus an untaxed 500.00
    // concept. The subtotal is 1600.00 = 1000 + 500 + 100, and the total is 1696.00 = 1600 + 80 +
    // 16.
    CfdiTax t8{"002", "80.00", "1000.00", "Tasa", "0.080000"};
    CfdiTax t16{"002", "16.00", "100.00", "Tasa", "0.16"};
    CfdiFields f = factura(105, "2024-03-31", RFC_EMISORA, "EMISORA DEL NORTE", cliente, "PUE", "1600.00",
                           "1696.00", {t8, t16});
    f.conceptos = {CfdiConcepto{"Venta de libros", "1000.00", {t8}, {}},
                   CfdiConcepto{"Servicio exento", "500.00", {}, {}},
                   CfdiConcepto{"Otro cargo", "100.00", {t16}, {}}};
    store_cfdi(dir, f);
  }
  // Dated 2024-04-01, outside the March sample month.
  store_cfdi(dir, factura(106, "2024-04-01", RFC_FIRMA, "FIRMA DE PRUEBA SC", cliente, "PUE", "1000.00",
                          "1160.00", {iva16("1000.00", "160.00")}));
  store_cfdi(dir, factura(107, "2024-03-20", RFC_INACTIVA, "INACTIVA SA", cliente, "PUE", "1000.00",
                          "1160.00", {iva16("1000.00", "160.00")}));
  // Pays 1160.00, half of invoice 102's 2320.00; the link row repeats that amount and date.
  store_cfdi(dir, pago(108, "2024-03-20", RFC_FIRMA, cliente, numbered_uuid(102), "1160.00"));
  store_relacion(numbered_uuid(102), numbered_uuid(108), "1160.00", "2024-03-20");

  // Received.
  {
    CfdiTax isr{"001", "1000.00", "10000.00", "Tasa", "0.100000"};
    CfdiTax iva{"002", "1066.67", "10000.00", "Tasa", "0.106667"};
    // Both retentions apply: 10000.00 + 1600.00 IVA − 1000.00 ISR − 1066.67 retained IVA gives the
    // total of 9533.33.
    CfdiFields f = factura(201, "2024-03-05", "HON010101AB1", "DESPACHO CONTABLE HONORARIOS SC", RFC_FIRMA,
                           "PUE", "10000.00", "9533.33", {iva16("10000.00", "1600.00")});
    f.retenciones = {isr, iva};
    f.conceptos = {
        CfdiConcepto{"Honorarios contables", "10000.00", {iva16("10000.00", "1600.00")}, {isr, iva}}};
    store_cfdi(dir, f);
  }
  {
    CfdiFields f = factura(202, "2024-03-06", "REN010101AB2", "INMOBILIARIA DEL CENTRO", RFC_FIRMA, "PUE",
                           "5000.00", "5800.00", {iva16("5000.00", "800.00")});
    f.conceptos = {CfdiConcepto{"Renta de oficina", "5000.00", {iva16("5000.00", "800.00")}, {}}};
    store_cfdi(dir, f);
  }
  {
    CfdiFields f = factura(203, "2024-03-08", "PRV010101AB3", "PROVEEDORA GENERAL", RFC_FIRMA, "PPD",
                           "3000.00", "3480.00", {iva16("3000.00", "480.00")});
    f.conceptos = {CfdiConcepto{"Papelería", "3000.00", {iva16("3000.00", "480.00")}, {}}};
    store_cfdi(dir, f);
  }
  // The supplier pays 1740.00, half of invoice 203's 3480.00.
  store_cfdi(dir, pago(204, "2024-03-25", "PRV010101AB3", RFC_FIRMA, numbered_uuid(203), "1740.00"));
  store_relacion(numbered_uuid(203), numbered_uuid(204), "1740.00", "2024-03-25");
  {
    // A USD invoice at tipo_cambio 17.50, so its total is 116.00 × 17.50 = 2030.00. It also gets a
    // stored classification for this supplier.
    CfdiFields f = factura(205, "2024-03-18", "USD010101AB4", "US SOFTWARE INC", RFC_FIRMA, "PUE", "100.00",
                           "116.00", {iva16("100.00", "16.00")});
    f.moneda = "USD";
    f.tipo_cambio = "17.50";
    f.conceptos = {CfdiConcepto{"Licencia de software", "100.00", {iva16("100.00", "16.00")}, {}}};
    store_cfdi(dir, f);
    store_clasificacion(RFC_FIRMA, "USD010101AB4", "03");
  }
  {
    CfdiTax isr{"001", "100.00", "1000.00", "Tasa", "0.100000"};
    // Stored without its file. The total is 1060.00 = 1000.00 + 160.00 IVA − 100.00 ISR.
    CfdiFields f = factura(206, "2024-03-22", "HON010101AB1", "DESPACHO CONTABLE HONORARIOS SC", RFC_FIRMA,
                           "PUE", "1000.00", "1060.00", {iva16("1000.00", "160.00")});
    f.retenciones = {isr};
    store_cfdi_sin_archivo(dir, f);
  }
  {
    CfdiTax isr{"001", "100.00", "1000.00", "Tasa", "0.100000"};
    CfdiTax iva{"002", "106.67", "1000.00", "Tasa", "0.106667"};
    // Dated February 2024, before the sample month. The total is 1000.00 + 160.00 − 100.00 −
    // 106.67 = 953.33.
    CfdiFields f = factura(207, "2024-02-14", "HON010101AB1", "DESPACHO CONTABLE HONORARIOS SC", RFC_FIRMA,
                           "PUE", "1000.00", "953.33", {iva16("1000.00", "160.00")});
    f.retenciones = {isr, iva};
    store_cfdi(dir, f);
  }
  {
    CfdiTax isr{"001", "50.00", "500.00", "Tasa", "0.100000"};
    // Marked rojo. The total is 500.00 + 80.00 − 50.00 ISR = 530.00.
    CfdiFields f = factura(208, "2024-03-28", "PRV010101AB3", "PROVEEDORA GENERAL", RFC_FIRMA, "PUE",
                           "500.00", "530.00", {iva16("500.00", "80.00")});
    f.retenciones = {isr};
    store_cfdi(dir, f, "rojo");
  }

  // Payroll.
  const std::string maria = "LOGM800101AB1";
  // Documents 301, 302 and 304 go to the same employee RFC. Document 302 carries a different name,
  // and 304 is dated June 2023.
  const std::string nombre_maria = "MARÍA FERNANDA LÓPEZ GARCÍA";
  {
    CfdiNomina n;
    n.percepciones = {NominaPercepcion{"001", "001", "Sueldos", "7000.00", "0.00"},
                      NominaPercepcion{"019", "019", "Horas extra", "0.00", "500.00"}};
    n.deducciones = {NominaDeduccion{"002", "002", "ISR", "850.00"},
                     NominaDeduccion{"001", "001", "IMSS", "150.00"}};
    store_cfdi(dir, nomina(301, "2024-03-15", maria, nombre_maria, n));
  }
  {
    CfdiNomina n;
    n.percepciones = {NominaPercepcion{"001", "001", "Sueldos", "6000.00", "300.00"}};
    n.deducciones = {NominaDeduccion{"002", "002", "ISR", "700.00"}};
    store_cfdi(dir, nomina(302, "2024-03-31", maria, "OTRO NOMBRE", n));
  }
  {
    CfdiNomina n;
    n.percepciones = {NominaPercepcion{"001", "001", "Sueldos", "9000.00", "250.00"}};
    n.deducciones = {NominaDeduccion{"001", "001", "IMSS", "200.00"}};
    // The retained-tax total is set explicitly to 450.00, although the only deducción is the
    // 200.00 IMSS line.
    n.total_impuestos_retenidos = "450.00";
    store_cfdi(dir, nomina(303, "2024-03-15", "PERJ900202AB2", "JUAN PÉREZ", n));
  }
  {
    CfdiNomina n;
    n.percepciones = {NominaPercepcion{"001", "001", "Sueldos", "7000.00", "1000.00"}};
    store_cfdi(dir, nomina(304, "2023-06-15", maria, nombre_maria, n));
  }
  {
    CfdiNomina n;
    store_cfdi_sin_archivo(dir, nomina(305, "2024-03-20", "SINA850505AB3", "SIN ARCHIVO", n));
  }
}

}  // namespace orvanta::test
