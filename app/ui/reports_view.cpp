#include "app/ui/reports_view.h"

#include <array>
#include <cstdio>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/numfmt.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/reports/excel_export.h"

namespace orvanta::reports_view {
namespace {

using view_model::qs;

log::Logger logger() { return log::get("app.ui.reports_view"); }

std::string periodo_en_nombre(int anio, int mes) {
  std::array<char, 32> b{};
  std::snprintf(b.data(), b.size(), "%04d_%02d", anio, mes);
  return b.data();
}

}  // namespace

std::vector<int> opciones_mes() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; }

std::vector<int> opciones_anio(int anio_actual) {
  std::vector<int> out;
  for (int a = anio_actual - 5; a <= anio_actual; ++a) out.push_back(a);
  return out;
}

std::string texto_generado(const fiscal_service::IsrResult& isr, const fiscal_service::IvaResult& iva,
                           const fiscal_service::RetencionesResult& ret,
                           const diot_service::DiotReport& diot) {
  return "✅ ISR: " + numfmt::format_float(isr.total_isr) +
         " · IVA neto: " + numfmt::format_float(iva.neto_pagar) +
         " · Retenciones: " + numfmt::format_float(catalogos::round2(ret.total_isr + ret.total_iva)) +
         " · DIOT: " + std::to_string(diot.total_operaciones) + " ops";
}

std::string texto_aviso(const std::vector<const fiscal_service::XmlNoLeidos*>& resumen,
                        const diot_service::DiotReport* diot) {
  fiscal_service::XmlNoLeidos juntos;
  for (const auto* x : resumen)
    if (x) juntos.unir(*x);
  std::string out;
  const auto linea = [&](const std::string& texto) {
    if (texto.empty()) return;
    out += (out.empty() ? "⚠️ " : "\n⚠️ ") + texto;
  };
  linea(fiscal_service::aviso(juntos));
  if (diot) linea("DIOT: " + fiscal_service::aviso(diot->xml_no_leidos));
  return out;
}

std::string nombre_fiscal(int anio, int mes) {
  return "reporte_fiscal_" + periodo_en_nombre(anio, mes) + ".xlsx";
}
std::string nombre_diot(int anio, int mes) { return "diot_" + periodo_en_nombre(anio, mes) + ".xlsx"; }

ReportsViewModel::ReportsViewModel(QDate hoy, QObject* parent)
    : ViewModel(parent), anio_actual_(hoy.year()), mes_(hoy.month()), anio_(hoy.year()) {}

QVariantList ReportsViewModel::meses() const {
  QVariantList out;
  for (int m : opciones_mes()) out.push_back(QString::number(m));
  return out;
}

QVariantList ReportsViewModel::anios() const {
  QVariantList out;
  for (int a : opciones_anio(anio_actual_)) out.push_back(QString::number(a));
  return out;
}

void ReportsViewModel::setMes(int m) {
  if (m == mes_) return;
  mes_ = m;
  emit periodoChanged();
}

void ReportsViewModel::setAnio(int a) {
  if (a == anio_) return;
  anio_ = a;
  emit periodoChanged();
}

void ReportsViewModel::set_resultado(const QString& text, const QString& aviso) {
  aviso_ = aviso;
  set_mensaje(text);
}

template <class Work>
void ReportsViewModel::lanzar(const char* inicio, Work work) {
  set_progreso(true);
  set_resultado(QString::fromUtf8(inicio));
  const bool corre = run_job(
      this,
      [work = std::move(work)]() -> Resultado {
        try {
          return work();
        } catch (const std::exception& e) {
          log::exception(logger(), "No se pudieron generar los reportes.", e);
          return {common::texto_error(e.what()), std::nullopt, "", ""};
        }
      },
      [](Resultado r, ReportsViewModel* vista) {
        if (!vista) return;
        vista->set_resultado(qs(r.linea), qs(r.aviso));
        vista->set_progreso(false);
        if (r.bytes) vista->guardar_en_archivo(r.nombre, std::move(*r.bytes), "xlsx");
      });
  if (!corre) set_progreso(false);
}

void ReportsViewModel::generar() {
  const int mes = mes_, anio = anio_;
  lanzar(TEXTO_GENERANDO, [mes, anio]() -> Resultado {
    const auto isr = fiscal_service::generate_isr_report(mes, anio);
    const auto iva = fiscal_service::generate_iva_report(mes, anio);
    const auto ret = fiscal_service::generate_retenciones_report(mes, anio);
    const auto nom = fiscal_service::generate_nomina_report(mes, anio);
    const auto diot = diot_service::generate_diot_report(mes, anio, CLIENTE_DIOT);
    return {texto_generado(isr, iva, ret, diot), std::nullopt, "",
            texto_aviso({&iva.xml_no_leidos, &ret.xml_no_leidos, &nom.xml_no_leidos}, &diot)};
  });
}

void ReportsViewModel::exportarFiscal() {
  const int mes = mes_, anio = anio_;
  lanzar(TEXTO_EXPORTANDO_FISCAL, [mes, anio]() -> Resultado {
    const auto isr = fiscal_service::generate_isr_report(mes, anio);
    const auto iva = fiscal_service::generate_iva_report(mes, anio);
    const auto ret = fiscal_service::generate_retenciones_report(mes, anio);
    const auto nom = fiscal_service::generate_nomina_report(mes, anio);
    return {TEXTO_FISCAL_EXPORTADO,
            excel_export::exportar_reporte_fiscal(isr, iva, ret, nom, {std::nullopt, mes, anio}),
            nombre_fiscal(anio, mes),
            texto_aviso({&iva.xml_no_leidos, &ret.xml_no_leidos, &nom.xml_no_leidos}, nullptr)};
  });
}

void ReportsViewModel::exportarDiot() {
  const int mes = mes_, anio = anio_;
  lanzar(TEXTO_EXPORTANDO_DIOT, [mes, anio]() -> Resultado {
    const auto diot = diot_service::generate_diot_report(mes, anio, CLIENTE_DIOT);
    return {TEXTO_DIOT_EXPORTADO, excel_export::exportar_diot(diot), nombre_diot(anio, mes),
            texto_aviso({}, &diot)};
  });
}

void ReportsViewModel::guardar_en_archivo(const std::string& nombre, std::string data,
                                          const std::string& ext) {
  pendiente_ = std::move(data);
  emit pedirArchivo(qs(nombre), qs(ext));
}

void ReportsViewModel::guardarEn(const QUrl& archivo) {
  if (!pendiente_) return;
  std::string bytes = std::move(*pendiente_);
  pendiente_.reset();
  const QString local = archivo.toLocalFile();
  try {
    if (local.isEmpty())
      throw IOError("No se pudo guardar el archivo " + archivo.toString().toStdString() +
                    ": no es un archivo local");
    excel_export::guardar_archivo(local.toStdString(), bytes);
  } catch (const std::exception& e) {
    // The user must know the workbook was not saved: the line said it was exported.
    log::exception(logger(), "No se pudo guardar el libro.", e);
    set_resultado(qs(common::texto_error(e.what())));
  }
}

void ReportsViewModel::cancelarGuardado() { pendiente_.reset(); }

}  // namespace orvanta::reports_view
