/*
 * Backs the RFC registry screen and its two dialogs. RfcViewModel reads the RFCs along with
 * whether each has an e.firma, fills a table model, and handles switching an RFC on or off and a
 * two-step delete: pedirEliminar builds a confirmation text and keeps the id until
 * confirmarEliminar or cancelarEliminar. Each action ends with the window's refrescar.
 * NuevoRfcModel creates an RFC, keeping validation errors inside its dialog and sending other
 * failures to a window notice. FielDialogModel collects the .cer and .key paths and the password,
 * saves the e.firma in a window job, and receives the outcome through terminar.
 */
#include "app/ui/rfc_view.h"

#include <QVariantMap>
#include <QtQml>
#include <memory>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_consultas.h"
#include "app/core/download/download_scheduler.h"
#include "app/ui/common.h"

namespace orvanta::rfc_view {
namespace {

using view_model::qs;

// Every log line of this file goes to the "app.ui.rfc_view" channel.
log::Logger logger() { return log::get("app.ui.rfc_view"); }

// What the window does with a failure no dialog shows: the log with its trace, and a notice.
void fallo_general(main_window::MainWindowModel* ventana, std::string_view contexto,
                   const std::exception& e) {
  log::exception(logger(), contexto, e);
  // Without a window the failure is only logged.
  if (ventana) ventana->mostrarAviso(qs(common::texto_error(e.what())));
}

}  // namespace

std::vector<FilaRfc> filas_rfc() {
  std::vector<FilaRfc> out;
  for (auto& r : rfc_consultas::rfcs_con_fiel()) {
    FilaRfc f;
    f.con_fiel = r.con_fiel;
    f.id = std::move(r.rfc.id);
    f.rfc = std::move(r.rfc.rfc);
    // A missing razón social becomes "", so its cell shows an empty text; the other fields are
    // moved out of the temporary list.
    f.razon_social = r.rfc.razon_social.value_or("");
    f.tipo = std::move(r.rfc.tipo);
    f.activo = r.rfc.is_active;
    out.push_back(std::move(f));
  }
  return out;
}

// The three values are the cell's text, icon name and colour; cargar stores them as fielTexto,
// fielIcono and fielColor.
EstadoFiel estado_fiel(bool con_fiel) {
  if (con_fiel) return {"Con FIEL", "verified_user", common::theme::SUCCESS};
  return {"Sin FIEL", "warning", common::theme::WARNING};
}

rfc_service::RfcInput entrada_nuevo_rfc(const std::string& rfc, const std::string& razon_social,
                                        const std::string& tipo) {
  rfc_service::RfcInput in;
  in.rfc = rfc;
  in.razon_social = razon_social;
  in.tipo = tipo;
  // A new RFC is created with its regímenes left unset.
  in.regimenes = std::nullopt;
  return in;
}

std::string texto_fiel_guardada(const std::string& rfc_cert) { return "FIEL guardada para " + rfc_cert; }
std::string texto_error_fiel(const std::string& error) { return "Error: " + error; }

namespace {

// "su e.firma", "sus 3 cuentas bancarias": one thing named with its count, or none for a count of 0.
struct Parte {
  std::string texto;
  bool plural;
};

// parte(3, ..., "cuentas bancarias") gives "sus 3 cuentas bancarias" and marks it plural; a count
// of 1 returns the singular text as given.
std::optional<Parte> parte(std::int64_t n, const std::string& uno, const std::string& varios) {
  if (n <= 0) return std::nullopt;
  if (n == 1) return Parte{uno, false};
  return Parte{"sus " + std::to_string(n) + " " + varios, true};
}

std::string mayuscula_inicial(std::string s) {
  // Only an ASCII lowercase first byte is raised; a text that begins with an accented or multibyte
  // letter stays as it is.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

}  // namespace

std::string texto_confirmar_eliminacion(const rfc_consultas::EfectosEliminacion& e,
                                        std::int64_t descargas_programadas) {
  // With an e.firma, 1 coefficient, 2 accounts, 3 CFDI and no downloads, the result is "¿Eliminar
  // el RFC X? Se eliminarán su e.firma, su coeficiente de utilidad y sus 2 cuentas bancarias con
  // sus movimientos; sus 3 CFDI se conservan sin RFC asignado."
  std::vector<Parte> se_van;
  if (e.con_fiel) se_van.push_back({"su e.firma", false});
  if (auto p = parte(e.coeficientes, "su coeficiente de utilidad", "coeficientes de utilidad"))
    se_van.push_back(*p);
  if (auto p = parte(e.cuentas_bancarias, "su cuenta bancaria con sus movimientos",
                     "cuentas bancarias con sus movimientos"))
    se_van.push_back(*p);
  std::vector<std::string> frases;
  if (!se_van.empty()) {
    std::string lista;
    for (std::size_t i = 0; i < se_van.size(); ++i) {
      if (i > 0) lista += i + 1 == se_van.size() ? " y " : ", ";
      lista += se_van[i].texto;
    }
    // A single item is plural only when its own count was above one: "se eliminarán sus 2 …" but
    // "se eliminará su e.firma".
    const bool plural = se_van.size() > 1 || se_van[0].plural;
    frases.push_back((plural ? "se eliminarán " : "se eliminará ") + lista);
  }
  if (e.cfdi == 1) frases.push_back("su CFDI se conserva sin RFC asignado");
  if (e.cfdi > 1) frases.push_back("sus " + std::to_string(e.cfdi) + " CFDI se conservan sin RFC asignado");
  std::string texto = "¿Eliminar el RFC " + e.rfc + "?";
  for (std::size_t i = 0; i < frases.size(); ++i)
    texto += (i == 0 ? " " + mayuscula_inicial(frases[i]) : "; " + frases[i]);
  // With nothing removed and no CFDI, the question ends at its "?" with no period.
  if (!frases.empty()) texto += ".";
  // They have no reference to the RFC: they stay, and each run would fail for want of its e.firma.
  if (descargas_programadas == 1)
    texto += " Su descarga automática se conserva y fallará hasta que la elimines en Descargas.";
  if (descargas_programadas > 1)
    texto += " Sus " + std::to_string(descargas_programadas) +
             " descargas automáticas se conservan y fallarán hasta que las elimines en Descargas.";
  return texto;
}

// --- the table ---

namespace {

// The RFC as wide as the widest one; the razón social takes what is left and is elided first.
table_model::TableModel* tabla_rfcs(QObject* parent) {
  using table_model::Columna;
  std::vector<Columna> columnas = {
      {.titulo = "RFC", .rol = "rfc", .muestra = "XXXX000000XXX", .objeto = "celdaRfc", .resaltada = true},
      {.titulo = "Razón Social",
       .rol = "razonSocial",
       .relleno = true,
       .recortable = true,
       .objeto = "celdaRazonSocial"},
      {.titulo = "Tipo", .rol = "tipo", .muestra = "receptor", .objeto = "celdaTipo"},
      {.titulo = "FIEL", .rol = "fielTexto", .tipo = "fiel", .ancho = 72},
      {.titulo = "Activo", .rol = "activo", .tipo = "activo", .ancho = 56},
      {.titulo = "Acciones", .rol = "id", .tipo = "acciones", .ancho = 84},
  };
  // The nine fields follow the order of the values cargar pushes for each row; conFiel, fielIcono
  // and fielColor have no column of their own.
  return new table_model::TableModel(
      {"id", "rfc", "razonSocial", "tipo", "conFiel", "fielTexto", "fielIcono", "fielColor", "activo"},
      std::move(columnas), parent);
}

}  // namespace

// The table is created once, with this model as its parent, and refilled by each cargar.
RfcViewModel::RfcViewModel(QObject* parent) : ViewModel(parent), tabla_(tabla_rfcs(this)) {}

void RfcViewModel::cargar() {
  std::vector<QVariantList> list;
  // fallo_ is reset before reading, so a successful reload clears an earlier failure.
  fallo_ = false;
  try {
    for (const auto& f : filas_rfc()) {
      EstadoFiel e = estado_fiel(f.con_fiel);
      list.push_back({qs(f.id), qs(f.rfc), qs(f.razon_social), qs(f.tipo), f.con_fiel, qs(e.texto),
                      qs(e.icono), qs(e.color), f.activo});
    }
  } catch (const std::exception& e) {
    // Nothing half-drawn: the content area stays empty until the next navigation or repaint.
    log::exception(logger(), "No se pudo leer la lista de RFC.", e);
    fallo_ = true;
    // Rows read before the exception are dropped, so the model receives an empty list.
    list.clear();
  }
  tabla_->set_filas(std::move(list));
  emit filasChanged();
}

void RfcViewModel::cambiarActivo(const QString& rfc_id, bool activo) {
  try {
    rfc_service::toggle_activo(rfc_id.toStdString(), activo);
  } catch (const std::exception& e) {
    fallo_general(ventana_, "No se pudo cambiar el estado del RFC.", e);
  }
  // Also after a failure: the switch has already moved and must show what is stored again.
  if (ventana_) ventana_->refrescar();
}

void RfcViewModel::pedirEliminar(const QString& rfc_id) {
  std::string texto;
  try {
    const std::string id = rfc_id.toStdString();
    const auto efectos = rfc_consultas::efectos_eliminacion(id);
    std::int64_t programadas = 0;
    // Scheduled downloads are counted by comparing rfc_id against every stored configuration.
    for (const auto& c : download_scheduler::listar_configs())
      if (c.rfc_id == id) ++programadas;
    texto = texto_confirmar_eliminacion(efectos, programadas);
  } catch (const std::exception& e) {
    fallo_general(ventana_, "No se pudo preparar la eliminación del RFC.", e);
    // The row of an RFC that is gone must not stay on screen.
    if (ventana_) ventana_->refrescar();
    return;
  }
  // The id is kept until the user answers; the text is set and announced before confirmar is
  // emitted, so it is ready when the view reacts.
  por_eliminar_ = rfc_id;
  texto_confirmacion_ = qs(texto);
  emit confirmacionChanged();
  emit confirmar();
}

void RfcViewModel::confirmarEliminar() {
  // The id is copied before cancelarEliminar clears it; an empty id, as after a cancel or a
  // repeated confirm, deletes nothing.
  const QString id = por_eliminar_;
  cancelarEliminar();
  if (!id.isEmpty()) eliminar(id);
}

void RfcViewModel::cancelarEliminar() {
  por_eliminar_.clear();
  texto_confirmacion_.clear();
  emit confirmacionChanged();
}

void RfcViewModel::eliminar(const QString& rfc_id) {
  try {
    rfc_service::eliminar_rfc(rfc_id.toStdString());
  } catch (const std::exception& e) {
    fallo_general(ventana_, "No se pudo eliminar el RFC.", e);
  }
  // The refresh runs after a failure too, so the list shows what is actually stored.
  if (ventana_) ventana_->refrescar();
}

// --- the new-RFC dialog ---

NuevoRfcModel::NuevoRfcModel(QObject* parent) : ViewModel(parent) {}

QStringList NuevoRfcModel::tipos() {
  QStringList out;
  // The types keep the order they have in TIPOS.
  for (const char* t : TIPOS) out.push_back(QString::fromUtf8(t));
  return out;
}

void NuevoRfcModel::set_error(const QString& text) {
  // An unchanged text emits nothing, so showing the same error again does not notify the view.
  if (error_ == text) return;
  error_ = text;
  emit errorChanged();
}

void NuevoRfcModel::abrir() { set_error(QString()); }

void NuevoRfcModel::guardar(const QString& rfc, const QString& razon_social, const QString& tipo) {
  try {
    rfc_service::crear_rfc(
        entrada_nuevo_rfc(rfc.toStdString(), razon_social.toStdString(), tipo.toStdString()));
  } catch (const ValueError& e) {
    set_error(QString::fromUtf8(e.what()));
    return;
  } catch (const std::exception& e) {
    fallo_general(ventana_, "No se pudo registrar el RFC.", e);
    return;
  }
  // Only a successful creation clears the error, closes the dialog and refreshes the list.
  set_error(QString());
  emit cerrar();
  if (ventana_) ventana_->refrescar();
}

// --- the e.firma dialog ---

FielDialogModel::FielDialogModel(QObject* parent) : ViewModel(parent) {}

void FielDialogModel::mostrar(const QString& text, bool es_error) {
  mensaje_es_error_ = es_error;
  // Errors take the theme's error colour; any other message gets an empty colour.
  set_mensaje(text, es_error ? QString::fromUtf8(common::theme::ERROR) : QString());
  emit cambiado();
}

void FielDialogModel::abrir(const QString& rfc_id, const QString& rfc) {
  // A dialog still uploading belongs to an earlier opening; its outcome is on its way.
  if (subiendo_) return;
  rfc_id_ = rfc_id;
  rfc_ = rfc;
  ruta_cer_.clear();
  ruta_key_.clear();
  mostrar(QString(), false);
}

void FielDialogModel::elegirCer(const QUrl& archivo) {
  QString local = archivo.toLocalFile();
  // A URL that is not a local file leaves the previous choice in place.
  if (local.isEmpty()) return;
  ruta_cer_ = local;
  emit cambiado();
}

void FielDialogModel::elegirKey(const QUrl& archivo) {
  QString local = archivo.toLocalFile();
  if (local.isEmpty()) return;
  ruta_key_ = local;
  emit cambiado();
}

void FielDialogModel::subir(QObject* campo_contrasena) {
  security::SecretBytes password;
  if (campo_contrasena != nullptr) {
    // The password is copied from the field's "text" property, and the temporary UTF-8 buffer is
    // wiped once it has been copied.
    QByteArray utf8 = campo_contrasena->property("text").toString().toUtf8();
    password.assign(utf8.begin(), utf8.end());
    security::wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
  }
  subir_con_clave(std::move(password));
}

void FielDialogModel::subir_con_clave(security::SecretBytes password) {
  // A second upload while one is running is ignored.
  if (subiendo_) return;
  if (ruta_cer_.isEmpty() || ruta_key_.isEmpty()) {
    mostrar(QString::fromUtf8(TEXTO_FALTAN_ARCHIVOS), false);
    return;
  }
  // Without a window no job can run; the password is dropped with the call.
  if (!ventana_) return;
  subiendo_ = true;
  mostrar(QString::fromUtf8(TEXTO_SUBIENDO), false);

  // The key derivation that seals the key takes a noticeable fraction of a second: off the UI thread,
  // so the window keeps drawing while the dialog shows its progress.
  auto secreto = std::make_shared<security::SecretBytes>(std::move(password));
  std::string rfc_id = rfc_id_.toStdString();
  std::filesystem::path cer = ruta_cer_.toStdString();
  std::filesystem::path key = ruta_key_.toStdString();
  // The QPointer becomes null if the window is destroyed before the result comes back.
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  struct Resultado {
    bool ok = false;
    std::string texto;
  };
  run_job(
      this,
      [secreto, rfc_id, cer, key] {
        Resultado r;
        try {
          std::string_view pw(reinterpret_cast<const char*>(secreto->data()), secreto->size());
          models::Fiel row = fiel_service::guardar_fiel(rfc_id, cer, key, pw);
          r.ok = true;
          r.texto = texto_fiel_guardada(row.rfc_cert.value_or(""));
        } catch (const std::exception& e) {
          // The messages of a refused e.firma never carry the password.
          logger()->warn("No se guardó la FIEL: {}", e.what());
          r.texto = texto_error_fiel(e.what());
        }
        // The password bytes are wiped in the worker whether the save succeeded or failed.
        security::wipe(secreto->data(), secreto->size());
        return r;
      },
      [ventana](const Resultado& r, FielDialogModel* dialogo) {
        QString linea = qs(r.texto);
        // terminar clears subiendo_, so the dialog accepts a new upload once this outcome has
        // arrived.
        if (dialogo) dialogo->terminar(r.ok, linea);
        if (r.ok) {
          if (ventana) {
            ventana->mostrarAviso(linea);
            ventana->refrescar();
          }
        } else if (!dialogo && ventana) {
          // The view was rebuilt meanwhile, dialog and all: the error must still reach the user.
          ventana->mostrarAviso(qs("❌ " + r.texto));
        }
      });
}

void FielDialogModel::terminar(bool ok, const QString& texto) {
  // subiendo_ is cleared first, so a failure leaves the dialog open, showing the error and ready
  // for another try; a success clears the message before the dialog closes.
  subiendo_ = false;
  if (ok) {
    mostrar(QString(), false);
    emit cerrar();
  } else {
    mostrar(texto, true);
  }
}

}  // namespace orvanta::rfc_view
