/*
 * Backs the reports view: the user picks a month, a year and an RFC or all of them, and the choice
 * survives later visits through a static selection that each setter updates. generar(),
 * exportarFiscal() and exportarDiot() first check that the chosen RFC still exists, then hand
 * lanzar() a worker that builds the fiscal and DIOT reports with progress steps. The worker
 * returns a Resultado that fills the tables or carries workbook bytes. The bytes wait in
 * pendiente_ while QML asks for a file, and guardarEn() or cancelarGuardado() then ends the save.
 */
#include "app/ui/reports_view.h"

#include <QFileInfo>
#include <array>
#include <cstdio>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/numfmt.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/reports/excel_export.h"

namespace orvanta::reports_view {
namespace {

using view_model::qs;

log::Logger logger() { return log::get("app.ui.reports_view"); }

std::string periodo_en_nombre(int anio, int mes) {
  std::array<char, 32> b{};
  // The year is padded to four digits and the month to two, year first; month 3 becomes "03".
  std::snprintf(b.data(), b.size(), "%04d_%02d", anio, mes);
  return b.data();
}

// The RFC as part of a file name: what a stored RFC can hold beyond letters and digits ("&", "Ñ") is
// fine in a name; a separator or a control character is not.
std::string rfc_en_nombre(const std::optional<std::string>& rfc) {
  // With no RFC the name gets no RFC part and no extra underscore.
  if (!rfc) return "";
  std::string out;
  for (const char c : *rfc) {
    const auto u = static_cast<unsigned char>(c);
    out += (c == '/' || c == '\\' || u < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
               ? '_'
               : c;
  }
  // The trailing underscore separates the RFC from the period; "AB/C" becomes "AB_C_".
  return out + "_";
}

// What the view keeps between visits while the program runs; touched only on the UI thread.
struct Seleccion {
  int mes;
  int anio;
  std::optional<std::string> rfc;
};
std::optional<Seleccion>& seleccion_guardada() {
  // Static, so the choice outlives each view model until olvidar_seleccion() resets it.
  static std::optional<Seleccion> s;
  return s;
}

// The four fiscal reports of the period, in the order the window counts them (steps 1 to 4 of `pasos`).
struct Fiscales {
  fiscal_service::IsrResult isr;
  fiscal_service::IvaResult iva;
  fiscal_service::RetencionesResult ret;
  fiscal_service::NominaResult nom;

  std::string aviso() const {
    // The ISR summary is not part of this notice, and no DIOT summary is added.
    return texto_aviso({&iva.xml_no_leidos, &ret.xml_no_leidos, &nom.xml_no_leidos}, nullptr);
  }
};

// The reports run one after another on the caller's thread; pasos is the caller's total, so a
// caller with five steps reports its fifth itself.
Fiscales cuatro_reportes(int mes, int anio, const std::optional<std::string>& rfc,
                         const avance::Reporte& avance, int pasos) {
  Fiscales f;
  f.isr = fiscal_service::generate_isr_report(mes, anio, std::nullopt, rfc);
  avance(1, pasos);
  f.iva = fiscal_service::generate_iva_report(mes, anio, rfc);
  avance(2, pasos);
  f.ret = fiscal_service::generate_retenciones_report(mes, anio, rfc);
  avance(3, pasos);
  f.nom = fiscal_service::generate_nomina_report(mes, anio, rfc);
  avance(4, pasos);
  return f;
}

}  // namespace

std::vector<int> opciones_mes() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; }

std::vector<int> opciones_anio(int anio_actual) {
  std::vector<int> out;
  // Six years, from five before the current one up to it, in ascending order.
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
    // Each non-empty warning gets its own line with the warning sign; nothing to warn about gives
    // an empty string.
    out += (out.empty() ? "⚠️ " : "\n⚠️ ") + texto;
  };
  linea(fiscal_service::aviso(juntos));
  if (diot) {
    const std::string del_diot = fiscal_service::aviso(diot->xml_no_leidos);
    // The DIOT warning is kept separate, with its own prefix.
    if (!del_diot.empty()) linea("DIOT: " + del_diot);
  }
  return out;
}

std::string nombre_fiscal(int anio, int mes, const std::optional<std::string>& rfc) {
  return "reporte_fiscal_" + rfc_en_nombre(rfc) + periodo_en_nombre(anio, mes) + ".xlsx";
}
std::string nombre_diot(int anio, int mes, const std::optional<std::string>& rfc) {
  return "diot_" + rfc_en_nombre(rfc) + periodo_en_nombre(anio, mes) + ".xlsx";
}

std::string texto_guardado(Libro libro, const std::string& ruta) {
  return std::string(libro == Libro::fiscal ? "✅ Excel fiscal" : "✅ Excel DIOT") + " guardado en " + ruta;
}

std::string texto_rfc_ausente(const std::string& rfc, bool desactivado) {
  return "El RFC " + rfc + (desactivado ? " está desactivado" : " ya no está registrado") +
         "; se muestran todos los RFC.";
}

std::string texto_opcion_rfc(const std::string& rfc, const std::optional<std::string>& razon_social) {
  if (!razon_social || razon_social->empty()) return rfc;
  return rfc + " · " + *razon_social;
}

void olvidar_seleccion() { seleccion_guardada().reset(); }

ReportsViewModel::ReportsViewModel(QDate hoy, QObject* parent)
    : ViewModel(parent),
      anio_actual_(hoy.year()),
      mes_(hoy.month()),
      anio_(hoy.year()),
      tabla_isr_(tabla_isr(this)),
      tabla_iva_(tabla_iva(this)),
      tabla_retenciones_(tabla_retenciones(this)),
      tabla_nomina_(tabla_nomina(this)),
      tabla_prevision_(tabla_prevision(this)),
      tabla_diot_(tabla_diot(this)) {
  // A selection kept from an earlier visit replaces today's month and year.
  if (const auto& s = seleccion_guardada()) {
    mes_ = s->mes;
    anio_ = s->anio;
    rfc_ = s->rfc;
  }
  // Only the all-RFCs option, with an empty RFC, until cargarRfcs() reads the list.
  rfcs_.push_back(QVariantMap{{"rfc", QString()}, {"texto", qs(TODOS_LOS_RFC)}});
}

QVariantList ReportsViewModel::meses() const {
  QVariantList out;
  for (int m : opciones_mes()) out.push_back(QString::number(m));
  return out;
}

QVariantList ReportsViewModel::anios() const {
  QVariantList out;
  for (int a : opciones_anio(anio_actual_)) out.push_back(QString::number(a));
  // A year kept from an earlier visit stays choosable.
  if (!out.contains(QString::number(anio_))) out.push_front(QString::number(anio_));
  return out;
}

void ReportsViewModel::recordar() const { seleccion_guardada() = Seleccion{mes_, anio_, rfc_}; }

void ReportsViewModel::setMes(int m) {
  if (m == mes_) return;
  mes_ = m;
  recordar();
  emit periodoChanged();
}

void ReportsViewModel::setAnio(int a) {
  if (a == anio_) return;
  anio_ = a;
  recordar();
  emit periodoChanged();
}

void ReportsViewModel::setRfc(const QString& rfc) {
  std::optional<std::string> nuevo;
  // An empty string selects all RFCs, stored as no RFC.
  if (!rfc.isEmpty()) nuevo = rfc.toStdString();
  if (nuevo == rfc_) return;
  rfc_ = std::move(nuevo);
  recordar();
  emit rfcChanged();
}

bool ReportsViewModel::cargarRfcs() {
  QVariantList opciones{QVariantMap{{"rfc", QString()}, {"texto", qs(TODOS_LOS_RFC)}}};
  // Stays false only when an RFC is chosen and missing from the list of active RFCs.
  bool sigue = !rfc_;
  try {
    for (const auto& r : rfc_service::listar_rfcs(true)) {
      opciones.push_back(
          QVariantMap{{"rfc", qs(r.rfc)}, {"texto", qs(texto_opcion_rfc(r.rfc, r.razon_social))}});
      if (rfc_ && r.rfc == *rfc_) sigue = true;
    }
    if (!sigue) {
      // Whether the RFC is still stored tells a deactivated RFC from a removed one in the message.
      const auto guardado = rfc_service::buscar_por_rfc(*rfc_);
      set_resultado(qs(texto_rfc_ausente(*rfc_, guardado.has_value())));
      // Resets the selection to all RFCs, which also stores the reset for later visits.
      setRfc({});
    }
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudieron leer los RFC.", e);
    set_resultado(qs(common::texto_error(e.what())));
    // On a read error the option list is left as it was and false is returned.
    return false;
  }
  rfcs_ = opciones;
  emit rfcsChanged();
  // True only when the chosen RFC vanished and the selection was reset.
  return !sigue;
}

void ReportsViewModel::set_resultado(const QString& text, const QString& aviso) {
  aviso_ = aviso;
  // A new message drops the folder of an earlier save.
  carpeta_.clear();
  set_mensaje(text);
}

void ReportsViewModel::mostrar(const Tablas& t) {
  llenar(tabla_isr_, t.isr);
  llenar(tabla_iva_, t.iva);
  llenar(tabla_retenciones_, t.retenciones);
  llenar(tabla_nomina_, t.nomina);
  llenar(tabla_prevision_, t.prevision);
  llenar(tabla_diot_, t.diot);
  alcance_tablas_ = qs(t.alcance);
  saldo_iva_ = qs(t.saldo_iva);
  emit tablasChanged();
}

bool ReportsViewModel::listo_para_correr() {
  // The RFC may have been removed in another view since this one was built.
  return !rfc_ || !cargarRfcs();
}

template <class Work>
void ReportsViewModel::lanzar(const char* inicio, Work work) {
  avance::Reporte avance = empezar_avance(false);
  set_resultado(QString::fromUtf8(inicio));
  const bool corre = run_job(
      this,
      [work = std::move(work), avance]() -> Resultado {
        try {
          return work(avance);
        } catch (const std::exception& e) {
          log::exception(logger(), "No se pudieron generar los reportes.", e);
          // A failure becomes a result with only the error line, so no tables are filled and no
          // file is asked for.
          return {common::texto_error(e.what()), std::nullopt, "", "", Libro::fiscal, std::nullopt};
        }
      },
      [](Resultado r, ReportsViewModel* vista) {
        // The view may be gone by the time the job ends.
        if (!vista) return;
        vista->set_resultado(qs(r.linea), qs(r.aviso));
        vista->set_progreso(false);
        if (r.tablas) vista->mostrar(*r.tablas);
        if (r.bytes) vista->guardar_en_archivo(r.nombre, std::move(*r.bytes), "xlsx", r.libro);
      });
  // When the job was not started, the progress display is turned off here instead of by the
  // callback.
  if (!corre) set_progreso(false);
}

void ReportsViewModel::generar() {
  if (!listo_para_correr()) return;
  // Copied so the worker never reads members the user may change while it runs.
  const int mes = mes_, anio = anio_;
  const auto rfc = rfc_;
  lanzar(TEXTO_GENERANDO, [mes, anio, rfc](const avance::Reporte& avance) -> Resultado {
    // Four fiscal reports plus the DIOT make five progress steps.
    constexpr int PASOS = 5;
    const auto [isr, iva, ret, nom] = cuatro_reportes(mes, anio, rfc, avance, PASOS);
    const auto diot = diot_service::generate_diot_report(mes, anio, CLIENTE_DIOT, rfc);
    avance(5, PASOS);
    Tablas t{excel_export::texto_alcance({rfc, mes, anio}),
             texto_saldo_iva(iva),
             filas_isr(isr),
             filas_iva(iva),
             filas_retenciones(ret),
             filas_nomina(nom),
             filas_prevision(nom.prevision_social),
             filas_diot(diot)};
    return {texto_generado(isr, iva, ret, diot),
            std::nullopt,
            "",
            texto_aviso({&iva.xml_no_leidos, &ret.xml_no_leidos, &nom.xml_no_leidos}, &diot),
            Libro::fiscal,
            std::move(t)};
  });
}

void ReportsViewModel::exportarFiscal() {
  if (!listo_para_correr()) return;
  const int mes = mes_, anio = anio_;
  const auto rfc = rfc_;
  lanzar(TEXTO_EXPORTANDO_FISCAL, [mes, anio, rfc](const avance::Reporte& avance) -> Resultado {
    constexpr int PASOS = 5;
    const Fiscales f = cuatro_reportes(mes, anio, rfc, avance, PASOS);
    std::string libro = excel_export::exportar_reporte_fiscal(f.isr, f.iva, f.ret, f.nom, {rfc, mes, anio});
    avance(5, PASOS);
    return {TEXTO_FISCAL_EXPORTADO, std::move(libro), nombre_fiscal(anio, mes, rfc), f.aviso(),
            Libro::fiscal,          std::nullopt};
  });
}

void ReportsViewModel::exportarDiot() {
  if (!listo_para_correr()) return;
  const int mes = mes_, anio = anio_;
  const auto rfc = rfc_;
  lanzar(TEXTO_EXPORTANDO_DIOT, [mes, anio, rfc](const avance::Reporte& avance) -> Resultado {
    const auto diot = diot_service::generate_diot_report(mes, anio, CLIENTE_DIOT, rfc);
    // Only the DIOT report and its workbook, so two steps.
    avance(1, 2);
    std::string libro = excel_export::exportar_diot(diot, rfc);
    avance(2, 2);
    return {TEXTO_DIOT_EXPORTADO,   std::move(libro), nombre_diot(anio, mes, rfc),
            texto_aviso({}, &diot), Libro::diot,      std::nullopt};
  });
}

void ReportsViewModel::guardar_en_archivo(const std::string& nombre, std::string data, const std::string& ext,
                                          Libro libro) {
  // A later export replaces bytes still waiting for a file.
  pendiente_ = std::move(data);
  libro_pendiente_ = libro;
  emit pedirArchivo(qs(nombre), qs(ext));
}

void ReportsViewModel::guardarEn(const QUrl& archivo) {
  // Without pending bytes the call is ignored, for example after the save was already ended.
  if (!pendiente_) return;
  std::string bytes = std::move(*pendiente_);
  // The bytes are released before writing, whether or not the write then succeeds.
  pendiente_.reset();
  const QString local = archivo.toLocalFile();
  const QString aviso = aviso_;
  try {
    if (local.isEmpty())
      throw IOError("No se pudo guardar el archivo " + archivo.toString().toStdString() +
                    ": no es un archivo local");
    excel_export::guardar_archivo(local.toStdString(), bytes);
  } catch (const std::exception& e) {
    // The user must know the workbook was not saved: the line said it was exported.
    log::exception(logger(), "No se pudo guardar el libro.", e);
    set_resultado(qs(common::texto_error(e.what())), aviso);
    return;
  }
  set_resultado(qs(texto_guardado(libro_pendiente_, local.toStdString())), aviso);
  // Set after set_resultado(), which clears the folder; the signal then lets QML see it.
  carpeta_ = QUrl::fromLocalFile(QFileInfo(local).absolutePath());
  emit mensajeChanged();
}

void ReportsViewModel::cancelarGuardado() {
  // As in guardarEn(), a call with nothing pending changes nothing.
  if (!pendiente_) return;
  pendiente_.reset();
  // The line said the workbook was exported; nothing was written.
  set_resultado(qs(TEXTO_GUARDADO_CANCELADO), aviso_);
}

}  // namespace orvanta::reports_view
