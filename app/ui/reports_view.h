#pragma once

// The "Reportes" destination: pick a month and a year, generate the five reports to see their
// headline figures, or export the fiscal or the DIOT workbook to a file chosen in the save dialog.
// The reports run as jobs of the window; the line under the buttons tells how the last one ended.

#include <QDate>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <optional>
#include <string>
#include <vector>

#include "app/core/reports/diot_service.h"
#include "app/core/reports/fiscal_service.h"
#include "app/ui/view_model.h"

namespace orvanta::reports_view {

// The client name the DIOT report carries.
inline constexpr const char* CLIENTE_DIOT = "Mi Despacho";

inline constexpr const char* TEXTO_GENERANDO = "Generando reportes...";
inline constexpr const char* TEXTO_EXPORTANDO_FISCAL = "Exportando a Excel...";
inline constexpr const char* TEXTO_EXPORTANDO_DIOT = "Exportando DIOT...";
inline constexpr const char* TEXTO_FISCAL_EXPORTADO = "✅ Excel fiscal exportado";
inline constexpr const char* TEXTO_DIOT_EXPORTADO = "✅ Excel DIOT exportado";
inline constexpr const char* TITULO_GUARDAR = "Guardar reporte";

// The months 1 to 12; the six years from `anio_actual` − 5 to `anio_actual`.
std::vector<int> opciones_mes();
std::vector<int> opciones_anio(int anio_actual);

// "✅ ISR: {total_isr} · IVA neto: {neto_pagar} · Retenciones: {isr + iva} · DIOT: {n} ops", amounts in
// their shortest form (1234.5, 0.0). The withholdings' sum is taken to cents, so that two amounts in
// cents never show the binary noise of their sum (100 + 66.67 reads 166.67).
std::string texto_generado(const fiscal_service::IsrResult& isr, const fiscal_service::IvaResult& iva,
                           const fiscal_service::RetencionesResult& ret,
                           const diot_service::DiotReport& diot);

// "⚠️ " and the notice of each report about documents whose XML could not be read, one per line: those
// the reports took from their stored summary (counted once however many reports read them), then those
// the DIOT left out; empty when every file was read.
std::string texto_aviso(const std::vector<const fiscal_service::XmlNoLeidos*>& resumen,
                        const diot_service::DiotReport* diot);

// "reporte_fiscal_2024_03.xlsx" and "diot_2024_03.xlsx".
std::string nombre_fiscal(int anio, int mes);
std::string nombre_diot(int anio, int mes);

class ReportsViewModel : public orvanta::view_model::ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList meses READ meses CONSTANT)
  Q_PROPERTY(QVariantList anios READ anios CONSTANT)
  Q_PROPERTY(int mes READ mes WRITE setMes NOTIFY periodoChanged)
  Q_PROPERTY(int anio READ anio WRITE setAnio NOTIFY periodoChanged)
  // What the last run should warn about (documents read from their summary); empty when nothing.
  Q_PROPERTY(QString aviso READ aviso NOTIFY mensajeChanged)
  Q_PROPERTY(QString tituloGuardar READ tituloGuardar CONSTANT)

 public:
  // The period starts at the month and year of `hoy` (today when not given).
  explicit ReportsViewModel(QObject* parent = nullptr) : ReportsViewModel(QDate::currentDate(), parent) {}
  ReportsViewModel(QDate hoy, QObject* parent);

  QVariantList meses() const;
  QVariantList anios() const;
  int mes() const { return mes_; }
  int anio() const { return anio_; }
  void setMes(int m);
  void setAnio(int a);
  QString aviso() const { return aviso_; }
  QString tituloGuardar() const { return QString::fromUtf8(TITULO_GUARDAR); }

  Q_INVOKABLE void generar();
  Q_INVOKABLE void exportarFiscal();
  Q_INVOKABLE void exportarDiot();

  // The save dialog's answers: write the pending workbook to the chosen local file, or drop it.
  Q_INVOKABLE void guardarEn(const QUrl& archivo);
  Q_INVOKABLE void cancelarGuardado();

  // Keeps the bytes and asks the view to open the save dialog with the proposed name; returns at once.
  void guardar_en_archivo(const std::string& nombre, std::string data, const std::string& ext);
  // Whether a workbook waits for the save dialog's answer.
  bool guardadoPendiente() const { return pendiente_.has_value(); }

 signals:
  void periodoChanged();
  // The view opens the save dialog when this arrives.
  void pedirArchivo(const QString& nombre, const QString& extension);

 private:
  struct Resultado {
    std::string linea;
    std::optional<std::string> bytes;  // a workbook to save
    std::string nombre;
    std::string aviso;
  };
  template <class Work>
  void lanzar(const char* inicio, Work work);
  // The status line and, under it, the notice of documents a report could not read.
  void set_resultado(const QString& text, const QString& aviso = {});

  int anio_actual_;
  int mes_;
  int anio_;
  QString aviso_;
  std::optional<std::string> pendiente_;
};

}  // namespace orvanta::reports_view
