#pragma once

// Builds stamped CFDI XML for tests: a 4.0 invoice by default, 3.3 or a payment (Pagos 1.0/2.0) on
// request. Amounts are written exactly as given. Odd shapes are better written as literal XML.

#include <optional>
#include <string>
#include <vector>

namespace orvanta::test {

struct CfdiTax {
  std::string impuesto = "002";
  std::string importe = "160.00";
  std::optional<std::string> base = "1000.00";  // CFDI 3.3 writes no Base on Comprobante-level taxes
  std::string tipo_factor = "Tasa";
  std::string tasa = "0.160000";
};

struct CfdiDocto {
  std::optional<std::string> id_documento = "11111111-2222-3333-4444-555555555555";
  std::string imp_pagado = "580.00";
  std::string num_parcialidad = "1";
  std::string moneda = "MXN";
};

struct CfdiPago {
  std::string monto = "580.00";
  std::vector<CfdiDocto> doctos{CfdiDocto{}};
};

struct CfdiFields {
  std::string version = "4.0";
  std::string uuid = "6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B";
  bool timbre = true;
  std::string serie = "A";
  std::string folio = "100";
  std::string fecha = "2024-03-15T10:20:30";
  std::string tipo = "I";
  std::optional<std::string> moneda = "MXN";  // no attribute when absent
  std::optional<std::string> tipo_cambio;     // no attribute when absent
  std::string forma_pago = "03";
  std::string metodo_pago = "PUE";
  std::string subtotal = "1000.00";
  std::string total = "1160.00";
  std::string rfc_emisor = "EKU9003173C9";
  std::string nombre_emisor = "ESCUELA KEMPER URGATE";
  std::string rfc_receptor = "URE180429TM6";
  std::string nombre_receptor = "UNIVERSIDAD ROBOTICA ESPAÑOLA";
  std::string sello = "c2VsbG9EZWxFbWlzb3JQYXJhUHJ1ZWJhcw==XyZ12345";
  std::string sello_sat = "c2VsbG9EZWxTQVQ=";
  std::vector<CfdiTax> traslados{CfdiTax{}};
  std::vector<CfdiTax> retenciones;
  // Payment complement: written when `pagos` is not empty. "1.0" or "2.0".
  std::string pagos_version = "2.0";
  std::string monto_total_pagos = "580.00";
  std::vector<CfdiPago> pagos;

  // A payment CFDI (type P, total 0) paying the given instalments.
  static CfdiFields pago(std::vector<CfdiPago> pagos,
                       std::string uuid = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
};

std::string cfdi_xml(const CfdiFields& cfdi);

// A version-4 looking UUID made from a number, upper case like SAT stamps them.
std::string numbered_uuid(int n);

}  // namespace orvanta::test
