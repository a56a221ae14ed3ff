#pragma once

// What every view-model shares: the window it reports to (QML sets `ventana: App`), the status line
// under its actions, the jobs it runs off the UI thread with their outcome brought back safely, and
// the text conversions at the QML boundary.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <string>
#include <utility>

#include "app/ui/avance.h"
#include "app/ui/jobs.h"
#include "app/ui/main_window.h"

namespace orvanta::view_model {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline QString qs(const char* s) { return QString::fromUtf8(s); }
inline std::string ss(const QString& s) { return s.toStdString(); }

class ViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Cada vista crea su propio modelo.")
  Q_PROPERTY(
      orvanta::main_window::MainWindowModel* ventana READ ventana WRITE setVentana NOTIFY ventanaChanged)
  // The status line: its message, the message's colour (empty: the text colour) and whether the
  // progress bar beside it shows.
  Q_PROPERTY(QString mensaje READ mensaje NOTIFY mensajeChanged)
  Q_PROPERTY(QString colorMensaje READ colorMensaje NOTIFY mensajeChanged)
  Q_PROPERTY(bool progresoVisible READ progresoVisible NOTIFY progresoChanged)
  // The running job's progress: done and total (total 0: not known, the bar moves on its own), the
  // "12/500 · quedan 3 min" text, and whether "Cancelar" is offered.
  Q_PROPERTY(double progresoHecho READ progresoHecho NOTIFY progresoChanged)
  Q_PROPERTY(double progresoTotal READ progresoTotal NOTIFY progresoChanged)
  Q_PROPERTY(QString textoAvance READ textoAvance NOTIFY progresoChanged)
  Q_PROPERTY(bool cancelable READ cancelable NOTIFY progresoChanged)

 public:
  explicit ViewModel(QObject* parent = nullptr) : QObject(parent) {}

  main_window::MainWindowModel* ventana() const { return ventana_; }
  void setVentana(main_window::MainWindowModel* v) {
    if (ventana_ == v) return;
    ventana_ = v;
    emit ventanaChanged();
  }

  QString mensaje() const { return mensaje_; }
  QString colorMensaje() const { return color_mensaje_; }
  bool progresoVisible() const { return progreso_visible_; }
  double progresoHecho() const { return static_cast<double>(avance_.hecho); }
  double progresoTotal() const { return static_cast<double>(avance_.total); }
  QString textoAvance() const { return QString::fromStdString(avance_.texto); }
  bool cancelable() const { return cancelable_; }

  // Asks the running job to stop before its next item; it then says what it kept.
  Q_INVOKABLE void cancelar() {
    token_.pedir();
    cancelable_ = false;
    emit progresoChanged();
  }

 signals:
  void ventanaChanged();
  void mensajeChanged();
  void progresoChanged();

 protected:
  void set_mensaje(const QString& texto, const QString& color = {}) {
    mensaje_ = texto;
    color_mensaje_ = color;
    emit mensajeChanged();
  }
  // Showing the bar starts it without a count; hiding it ends the job's progress and its cancel.
  void set_progreso(bool visible) {
    progreso_visible_ = visible;
    avance_ = {};
    if (!visible) cancelable_ = false;
    emit progresoChanged();
  }

  // Shows the bar for a job that reports done/total (and may be cancelled when `cancelable`): the
  // returned reporter goes to the worker, which calls it after each item and asks it whether to stop.
  // Without a window the reporter reports nothing.
  avance::Reporte empezar_avance(bool cancelable) {
    set_progreso(true);
    token_ = cancel::Token();
    cancelable_ = cancelable;
    emit progresoChanged();
    if (!ventana_) return avance::Reporte({}, {}, token_);
    QPointer<ViewModel> guard(this);
    cancel::Token token = token_;
    return avance::Reporte(
        ventana_->jobs().poster(),
        [guard, token](const avance::Estado& e) {
          // A later job of the same view has its own count.
          if (!guard || !guard->progreso_visible_ || !(guard->token_ == token)) return;
          guard->avance_ = e;
          emit guard->progresoChanged();
        },
        token_);
  }

  // Runs `work()` as a job of the window, off the UI thread. Its result then reaches
  // `done(result, self)` on the UI thread, with `self` the view-model or nullptr when the view has
  // been rebuilt meanwhile (`done` must not touch the view-model through anything else). Nothing
  // reaches `done` once the window is gone. False, and nothing runs, without a window.
  template <class Self, class Work, class Done>
  bool run_job(Self* self, Work work, Done done) {
    if (!ventana_) return false;
    jobs::Poster poster = ventana_->jobs().poster();
    QPointer<Self> guard(self);
    ventana_->jobs().run([work = std::move(work), done = std::move(done), guard, poster]() mutable {
      auto result = work();
      poster.post([done = std::move(done), guard, result = std::move(result)]() mutable {
        done(std::move(result), guard.data());
      });
    });
    return true;
  }

  QPointer<main_window::MainWindowModel> ventana_;

 private:
  QString mensaje_;
  QString color_mensaje_;
  bool progreso_visible_ = false;
  avance::Estado avance_;
  bool cancelable_ = false;
  cancel::Token token_;
};

}  // namespace orvanta::view_model
