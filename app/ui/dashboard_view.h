#pragma once

// The first view: five counters, the semáforo distribution and the ten most recent CFDIs.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/ui/table_model.h"

namespace orvanta::dashboard_view {

struct Kpis {
  std::int64_t total_docs = 0;
  std::int64_t total_rfcs = 0;
  std::int64_t total_lotes = 0;
  // Held documents whose issuer is on the 69-B list as Presunto or Definitivo.
  std::int64_t en_69b = 0;
  // Always the five semáforo values.
  std::map<std::string, std::int64_t> por_semaforo;
};

// The counters, read in one session.
Kpis cargar_kpis();

// Documents with any semáforo but "pendiente".
std::int64_t validados(const Kpis& kpis);

struct Tarjeta {
  std::string titulo;
  std::int64_t valor = 0;
  std::string color;
  std::string icono;
};
std::vector<Tarjeta> tarjetas(const Kpis& kpis);

struct FilaDistribucion {
  std::string semaforo;
  std::string nombre;  // "Verde"
  std::int64_t cantidad = 0;
  std::int64_t porcentaje = 0;  // rounded down
  std::string detalle;          // "{cantidad} CFDI · {porcentaje}%"
};
std::vector<FilaDistribucion> distribucion(const Kpis& kpis);

struct FilaReciente {
  std::string semaforo;
  std::string origen;  // where the semáforo came from (common::texto_origen_semaforo)
  std::string uuid;    // first 13 characters and "…"
  std::string emisor;
  std::string receptor;
  std::string total;  // as stored, "0" when absent
  std::string fecha;  // first 10 characters, empty when absent
};
inline constexpr int DOCUMENTOS_RECIENTES = 10;
// The DOCUMENTOS_RECIENTES CFDIs with the latest created_at, newest first, read in a session of their
// own.
std::vector<FilaReciente> documentos_recientes();

// One instance per build of the view: everything is read when QML finishes creating it.
class DashboardViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QVariantList tarjetas READ tarjetasQml NOTIFY cargado)
  Q_PROPERTY(QVariantList distribucion READ distribucionQml NOTIFY cargado)
  Q_PROPERTY(orvanta::table_model::TableModel* recientes READ recientes CONSTANT)
  Q_PROPERTY(bool fallo READ fallo NOTIFY cargado)

 public:
  explicit DashboardViewModel(QObject* parent = nullptr);
  void classBegin() override {}
  void componentComplete() override;

  // Reads the figures. A database failure is logged and leaves the view empty.
  Q_INVOKABLE void cargar();

  QVariantList tarjetasQml() const { return tarjetas_; }
  QVariantList distribucionQml() const { return distribucion_; }
  table_model::TableModel* recientes() const { return recientes_; }
  bool fallo() const { return fallo_; }

 signals:
  void cargado();

 private:
  QVariantList tarjetas_;
  QVariantList distribucion_;
  table_model::TableModel* recientes_;
  bool fallo_ = false;
};

}  // namespace orvanta::dashboard_view
