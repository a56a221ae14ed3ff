/*
 * Backs the dialog that previews a bank statement before it is loaded. abrir_ruta resets all
 * state, reads the file and takes headers, first rows, a proposed mapping and whether it was
 * remembered from estado_cuenta::previsualizar. elegir and elegirFormato edit mapping_ in place,
 * and every QML property is recomputed from headers_, filas_ and mapping_ each time cambiado is
 * emitted. aceptar checks the mapping against the contents already held and only then emits cargar
 * with the mapping as JSON.
 */
#include "app/ui/carga_estado.h"

#include <filesystem>

#include "app/core/bank/estado_cuenta.h"
#include "app/core/base/files.h"
#include "app/core/base/log.h"

namespace orvanta::carga_estado {
namespace {

using view_model::qs;

log::Logger logger() { return log::get("app.ui.carga_estado"); }

}  // namespace

std::vector<std::string> formatos_fecha(const std::string& encontrado) {
  std::vector<std::string> out = {"DD/MM/YYYY", "MM/DD/YYYY",  "YYYY-MM-DD",
                                  "DD-MM-YYYY", "DD/MMM/YYYY", "DD/MM/YY"};
  // A found format outside the six offered goes first, so the drop-down always holds it; a known
  // one keeps its place.
  if (std::find(out.begin(), out.end(), encontrado) == out.end()) out.insert(out.begin(), encontrado);
  return out;
}

int indice_de(const bank_parser::ColumnMapping& mapping, const std::string& clave,
              const std::vector<std::string>& headers) {
  auto it = mapping.find(clave);
  // Returns 0, the SIN_COLUMNA entry, when the role is absent, not a string or names no header;
  // otherwise the header's position plus one, so the second header gives 2.
  if (it == mapping.end() || !it->is_string()) return 0;
  const std::string name = it->get<std::string>();
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (headers[i] == name) return static_cast<int>(i) + 1;
  return 0;
}

std::string texto_origen(bool recordada) {
  return recordada ? "Columnas recordadas de la última carga de esta cuenta."
                   : "Columnas encontradas en el archivo.";
}

std::string texto_confirmacion(const std::string& file_name) {
  return "«" + file_name +
         "» ya se cargó. Cargarlo de nuevo reemplaza la carga anterior: sus movimientos y las conciliaciones "
         "de esos movimientos se borran y se vuelven a cargar sin conciliar.";
}

CargaEstadoModel::CargaEstadoModel(QObject* parent) : ViewModel(parent) {}

QString CargaEstadoModel::archivo() const { return qs(std::filesystem::path(ruta_).filename().string()); }

QStringList CargaEstadoModel::encabezados() const {
  QStringList out;
  for (const auto& h : headers_) out.push_back(qs(h));
  return out;
}

QVariantList CargaEstadoModel::filas() const {
  QVariantList out;
  for (const auto& f : filas_) {
    QStringList celdas;
    // Each row gets exactly one cell per header: short rows are padded with empty cells and extra
    // cells are dropped.
    for (std::size_t c = 0; c < headers_.size(); ++c) celdas.push_back(c < f.size() ? qs(f[c]) : QString());
    out.push_back(celdas);
  }
  return out;
}

QStringList CargaEstadoModel::opciones() const {
  QStringList out{qs(SIN_COLUMNA)};
  out.append(encabezados());
  return out;
}

QVariantList CargaEstadoModel::roles() const {
  QVariantList out;
  for (const auto& r : bank_parser::ROLES)
    out.push_back(QVariantMap{{"clave", qs(r.clave)},
                              {"etiqueta", qs(r.etiqueta)},
                              {"indice", indice_de(mapping_, r.clave, headers_)}});
  return out;
}

QString CargaEstadoModel::formatoFecha() const {
  auto it = mapping_.find("date_format");
  // Falls back to "DD/MM/YYYY" when the mapping holds no string date_format; that value is among
  // the offered formats, so indiceFormato still finds it.
  return it != mapping_.end() && it->is_string() ? qs(it->get<std::string>()) : QString("DD/MM/YYYY");
}

QStringList CargaEstadoModel::formatos() const {
  QStringList out;
  for (const auto& f : formatos_fecha(view_model::ss(formatoFecha()))) out.push_back(qs(f));
  return out;
}

QString CargaEstadoModel::origen() const { return listo_ ? qs(texto_origen(recordada_)) : QString(); }

void CargaEstadoModel::set_error(const std::string& text) {
  error_ = qs(text);
  emit cambiado();
}

void CargaEstadoModel::abrir(const QUrl& archivo, const QString& cuenta_id) {
  abrir_ruta(archivo.toLocalFile().toStdString(), view_model::ss(cuenta_id));
}

void CargaEstadoModel::abrir_ruta(const std::string& ruta, const std::string& cuenta_id) {
  // Everything is reset before reading, so a failure leaves listo_ false with no rows, headers or
  // mapping from a previous file.
  ruta_ = ruta;
  contenido_.clear();
  headers_.clear();
  filas_.clear();
  mapping_ = bank_parser::ColumnMapping::object();
  recordada_ = false;
  listo_ = false;
  error_.clear();
  // An exception from reading the file or from the preview ends here with listo_ still false and
  // the reason on the error line.
  try {
    contenido_ = files::read_file(ruta, bank_parser::MAX_STATEMENT_BYTES, "un estado de cuenta");
    const auto vista = estado_cuenta::previsualizar(cuenta_id, contenido_);
    headers_ = vista.headers;
    filas_ = vista.filas;
    mapping_ = vista.mapping;
    recordada_ = vista.recordada;
    listo_ = true;
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo leer el estado de cuenta.", e);
    error_ = qs(std::string("No se pudo leer el archivo: ") + e.what());
  }
  emit cambiado();
}

void CargaEstadoModel::elegir(const QString& clave, int indice) {
  const std::string k = view_model::ss(clave);
  // "(ninguna)" is said as an empty name: a missing key would let the parser look for the column itself.
  if (indice <= 0 || indice > static_cast<int>(headers_.size()))
    mapping_[k] = "";
  else
    mapping_[k] = headers_[static_cast<std::size_t>(indice - 1)];
  // A new choice clears the reason of an earlier rejected aceptar.
  error_.clear();
  emit cambiado();
}

void CargaEstadoModel::elegirFormato(const QString& formato) {
  mapping_["date_format"] = view_model::ss(formato);
  error_.clear();
  emit cambiado();
}

bool CargaEstadoModel::aceptar() {
  // Nothing can be accepted until a file was read successfully.
  if (!listo_) return false;
  std::optional<std::string> motivo;
  try {
    motivo = estado_cuenta::motivo_rechazo(contenido_, mapping_);
  } catch (const std::exception& e) {
    // A check that throws is treated as a rejection and its message shown like any reason.
    motivo = e.what();
  }
  if (motivo) {
    set_error(*motivo);
    return false;
  }
  // The error line is cleared before cargar is emitted.
  set_error("");
  emit cargar(qs(ruta_), qs(json::dump(mapping_)));
  return true;
}

}  // namespace orvanta::carga_estado
