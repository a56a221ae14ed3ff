#pragma once

// The tables of the "Reportes" destination: what each of the five reports shows on screen, as rows of
// texts, and the table models the view hands to DataTable.qml. Amounts are written the way an
// accountant reads them: thousands separators and two decimals ("35,219.99").

#include <QObject>
#include <string>
#include <vector>

#include "app/core/reports/diot_service.h"
#include "app/core/reports/fiscal_service.h"
#include "app/ui/table_model.h"

namespace orvanta::reports_view {

using FilasTabla = std::vector<std::vector<std::string>>;

// "35,219.99", "-1,234.50", "0.00": rounded to cents as the reports round (round2).
std::string texto_importe(double v);

// The month's IVA balance as a return states it: "{importe} a favor" when the credit exceeds the tax,
// else "{importe} a cargo" (a month without IVA reads "0.00 a cargo").
std::string texto_saldo_iva(const fiscal_service::IvaResult& iva);

// Concepto, importe: the legal-entity and RESICO figures and the total ("N/D" where a figure needs the
// profit coefficient and there is none; the coefficient itself as it is, not as money).
FilasTabla filas_isr(const fiscal_service::IsrResult& isr);
// Concepto, trasladado, acreditable: one row per rate of either side, in the breakdowns' order, then
// the PUE, PPD and total rows and the IVA withheld the month before (the balance is texto_saldo_iva).
FilasTabla filas_iva(const fiscal_service::IvaResult& iva);
// RFC, nombre, ISR retenido, IVA retenido, CFDI: one row per supplier and the totals row.
FilasTabla filas_retenciones(const fiscal_service::RetencionesResult& ret);
// RFC, nombre, percepciones, exentas, ISR retenido: one row per employee and the totals row.
FilasTabla filas_nomina(const fiscal_service::NominaResult& nom);
// Previsión social: concepto and importe.
FilasTabla filas_prevision(const fiscal_service::PrevisionSocial& ps);
// RFC, nombre, tipo de operación, total, base 16 %, IVA 16 %, IVA 8 %, IVA retenido, ISR retenido,
// operaciones: one row per supplier and type.
FilasTabla filas_diot(const diot_service::DiotReport& diot);

// The models, each with the fields of its rows above, in that order.
table_model::TableModel* tabla_isr(QObject* parent);
table_model::TableModel* tabla_iva(QObject* parent);
table_model::TableModel* tabla_retenciones(QObject* parent);
table_model::TableModel* tabla_nomina(QObject* parent);
table_model::TableModel* tabla_prevision(QObject* parent);
table_model::TableModel* tabla_diot(QObject* parent);

// Puts the rows into a model made above.
void llenar(table_model::TableModel* tabla, const FilasTabla& filas);

}  // namespace orvanta::reports_view
