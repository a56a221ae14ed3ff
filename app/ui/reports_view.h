#pragma once

// The "Reportes" destination: pick a month, a year and one RFC or all of them, generate the five
// reports to see their headline figures and their tables, or export the fiscal or the DIOT workbook to
// a file chosen in the save dialog. The reports run as jobs of the window; the line under the buttons
// tells how the last one ended. The period and the RFC chosen last are kept while the program runs,
// so that coming back to the view finds the month being closed.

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
#include "app/ui/reports_view_tablas.h"
#include "app/ui/table_model.h"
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
inline constexpr const char* TEXTO_GUARDADO_CANCELADO = "Guardado cancelado: no se guardó ningún archivo.";
inline constexpr const char* TODOS_LOS_RFC = "Todos los RFC";

// Which workbook a save is about.
enum class Libro { fiscal, diot };

// "✅ Excel fiscal guardado en {ruta}" / "✅ Excel DIOT guardado en {ruta}".
std::string texto_guardado(Libro libro, const std::string& ruta);

// The line of a selected RFC that the registry no longer offers: "El RFC {rfc} ya no está registrado;
// se muestran todos los RFC." or, when it is there but deactivated, "El RFC {rfc} está desactivado; se
// muestran todos los RFC."
std::string texto_rfc_ausente(const std::string& rfc, bool desactivado);

// An option of the RFC selector: "FIR010101AA1 · Razón social" (the RFC alone without one).
std::string texto_opcion_rfc(const std::string& rfc, const std::optional<std::string>& razon_social);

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

// "reporte_fiscal_2024_03.xlsx" and "diot_2024_03.xlsx"; with an RFC, "reporte_fiscal_{RFC}_2024_03.xlsx"
// and "diot_{RFC}_2024_03.xlsx" (characters a file name cannot hold, such as "/", as "_").
std::string nombre_fiscal(int anio, int mes, const std::optional<std::string>& rfc = std::nullopt);
std::string nombre_diot(int anio, int mes, const std::optional<std::string>& rfc = std::nullopt);

// Forgets the period and RFC kept for the next visit (a new program starts without them).
void olvidar_seleccion();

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
  // The selector's options: [{rfc, texto}], "Todos los RFC" (rfc "") first, then each active RFC.
  Q_PROPERTY(QVariantList rfcs READ rfcs NOTIFY rfcsChanged)
  // The RFC chosen; "" for all of them.
  Q_PROPERTY(QString rfc READ rfc WRITE setRfc NOTIFY rfcChanged)
  // The folder of the workbook saved last, for "Abrir carpeta"; empty when the last export saved none.
  Q_PROPERTY(QUrl carpetaGuardada READ carpetaGuardada NOTIFY mensajeChanged)
  // The tables of the last generation and what they cover ("FIR010101AA1 · Marzo 2024"); empty alcance
  // before the first one.
  Q_PROPERTY(QString alcanceTablas READ alcanceTablas NOTIFY tablasChanged)
  Q_PROPERTY(QString saldoIva READ saldoIva NOTIFY tablasChanged)
  Q_PROPERTY(orvanta::table_model::TableModel* tablaIsr READ tablaIsr CONSTANT)
  Q_PROPERTY(orvanta::table_model::TableModel* tablaIva READ tablaIva CONSTANT)
  Q_PROPERTY(orvanta::table_model::TableModel* tablaRetenciones READ tablaRetenciones CONSTANT)
  Q_PROPERTY(orvanta::table_model::TableModel* tablaNomina READ tablaNomina CONSTANT)
  Q_PROPERTY(orvanta::table_model::TableModel* tablaPrevision READ tablaPrevision CONSTANT)
  Q_PROPERTY(orvanta::table_model::TableModel* tablaDiot READ tablaDiot CONSTANT)

 public:
  // The period starts at the one kept from the last visit, else at the month and year of `hoy` (today
  // when not given); the RFC at the one kept, else all of them.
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
  QVariantList rfcs() const { return rfcs_; }
  QString rfc() const { return rfc_ ? QString::fromStdString(*rfc_) : QString(); }
  void setRfc(const QString& rfc);
  QUrl carpetaGuardada() const { return carpeta_; }
  QString alcanceTablas() const { return alcance_tablas_; }
  QString saldoIva() const { return saldo_iva_; }
  table_model::TableModel* tablaIsr() const { return tabla_isr_; }
  table_model::TableModel* tablaIva() const { return tabla_iva_; }
  table_model::TableModel* tablaRetenciones() const { return tabla_retenciones_; }
  table_model::TableModel* tablaNomina() const { return tabla_nomina_; }
  table_model::TableModel* tablaPrevision() const { return tabla_prevision_; }
  table_model::TableModel* tablaDiot() const { return tabla_diot_; }

  // Reads the active RFCs for the selector. A chosen RFC that is no longer among them falls back to
  // "Todos los RFC" and the status line says so; then true.
  Q_INVOKABLE bool cargarRfcs();

  Q_INVOKABLE void generar();
  Q_INVOKABLE void exportarFiscal();
  Q_INVOKABLE void exportarDiot();

  // The save dialog's answers: write the pending workbook to the chosen local file, or drop it.
  Q_INVOKABLE void guardarEn(const QUrl& archivo);
  Q_INVOKABLE void cancelarGuardado();

  // Keeps the bytes and asks the view to open the save dialog with the proposed name; returns at once.
  void guardar_en_archivo(const std::string& nombre, std::string data, const std::string& ext,
                          Libro libro = Libro::fiscal);
  // Whether a workbook waits for the save dialog's answer.
  bool guardadoPendiente() const { return pendiente_.has_value(); }

 signals:
  void periodoChanged();
  void rfcsChanged();
  void rfcChanged();
  void tablasChanged();
  // The view opens the save dialog when this arrives.
  void pedirArchivo(const QString& nombre, const QString& extension);

 private:
  struct Tablas {
    std::string alcance;
    std::string saldo_iva;
    FilasTabla isr, iva, retenciones, nomina, prevision, diot;
  };
  struct Resultado {
    std::string linea;
    std::optional<std::string> bytes;  // a workbook to save
    std::string nombre;
    std::string aviso;
    Libro libro = Libro::fiscal;
    std::optional<Tablas> tablas;
  };
  template <class Work>
  void lanzar(const char* inicio, Work work);
  // Whether an action may run: the RFC chosen is still offered.
  bool listo_para_correr();
  // The status line and, under it, the notice of documents a report could not read.
  void set_resultado(const QString& text, const QString& aviso = {});
  void mostrar(const Tablas& t);
  void recordar() const;

  int anio_actual_;
  int mes_;
  int anio_;
  std::optional<std::string> rfc_;
  QVariantList rfcs_;
  QString aviso_;
  QUrl carpeta_;
  QString alcance_tablas_;
  QString saldo_iva_;
  std::optional<std::string> pendiente_;
  Libro libro_pendiente_ = Libro::fiscal;
  table_model::TableModel* tabla_isr_;
  table_model::TableModel* tabla_iva_;
  table_model::TableModel* tabla_retenciones_;
  table_model::TableModel* tabla_nomina_;
  table_model::TableModel* tabla_prevision_;
  table_model::TableModel* tabla_diot_;
};

}  // namespace orvanta::reports_view
