#pragma once

// Builds stamped CFDI XML for tests: a 4.0 invoice by default, 3.3, a payment (Pagos 1.0/2.0) or a
// payroll receipt (Nómina 1.2) on request. Amounts are written exactly as given. Odd shapes are better
// written as literal XML.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/uuid.h"

namespace orvanta::test {

struct CfdiTax {
  std::string impuesto = "002";
  std::string importe = "160.00";
  std::optional<std::string> base = "1000.00";  // CFDI 3.3 writes no Base on Comprobante-level taxes
  std::string tipo_factor = "Tasa";
  std::string tasa = "0.160000";
};

// One Concepto with its own taxes; a concept without taxes writes no Impuestos element.
struct CfdiConcepto {
  std::string descripcion = "Servicio";
  std::string importe = "1000.00";
  std::vector<CfdiTax> traslados{CfdiTax{}};
  std::vector<CfdiTax> retenciones;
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

// One line of a payroll receipt's Percepciones.
struct NominaPercepcion {
  std::string tipo = "001";  // TipoPercepcion: 001 sueldos
  std::string clave = "001";
  std::string concepto = "Sueldos, salarios y prestaciones";
  std::string gravado = "7000.00";
  std::string exento = "0.00";
};

// One line of a payroll receipt's Deducciones; TipoDeduccion "002" is ISR withheld.
struct NominaDeduccion {
  std::string tipo = "002";
  std::string clave = "002";
  std::string concepto = "ISR";
  std::string importe = "850.00";
};

// The Nómina 1.2 complement. Totals left absent are the sums of the lines (TotalImpuestosRetenidos:
// of the "002" deductions; TotalOtrasDeducciones: of the others, written only when not zero).
struct CfdiNomina {
  std::string tipo_nomina = "O";
  std::string fecha_pago = "2024-03-15";
  std::string fecha_inicial_pago = "2024-03-01";
  std::string fecha_final_pago = "2024-03-15";
  std::string num_dias_pagados = "15";
  std::string curp = "LOGM800101MDFPRR09";
  std::string num_empleado = "00042";
  std::vector<NominaPercepcion> percepciones{NominaPercepcion{}};
  std::vector<NominaDeduccion> deducciones{NominaDeduccion{}};
  std::optional<std::string> total_gravado;
  std::optional<std::string> total_exento;
  std::optional<std::string> total_impuestos_retenidos;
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
  // The concepts as given; when empty, one concept made from the subtotal and the document's taxes.
  std::vector<CfdiConcepto> conceptos;
  // Payment complement: written when `pagos` is not empty. "1.0" or "2.0".
  std::string pagos_version = "2.0";
  std::string monto_total_pagos = "580.00";
  std::vector<CfdiPago> pagos;
  // Payroll complement: written when present (see CfdiFields::nomina12).
  std::optional<CfdiNomina> nomina;

  // A payroll CFDI (type N, no taxes of its own, amounts from the complement's totals).
  static CfdiFields nomina12(CfdiNomina nomina = {},
                             std::string uuid = "5E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7A8B");

  // A payment CFDI (type P, total 0) paying the given instalments.
  static CfdiFields pago(std::vector<CfdiPago> pagos,
                         std::string uuid = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
};

std::string cfdi_xml(const CfdiFields& cfdi);

// The <nomina12:Nomina> element alone, its namespace declared on the CFDI's root.
std::string nomina12_xml(const CfdiNomina& nomina);

}  // namespace orvanta::test
