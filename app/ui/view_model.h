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

#include "app/ui/jobs.h"
#include "app/ui/main_window.h"

namespace orvanta::view_model {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline QString qs(const char* s) { return QString::fromUtf8(s); }
inline std::string ss(const QString& s) { return s.toStdString(); }

class ViewModel : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(
      orvanta::main_window::MainWindowModel* ventana READ ventana WRITE setVentana NOTIFY ventanaChanged)
  // The status line: its message, the message's colour (empty: the text colour) and whether the
  // progress bar beside it shows.
  Q_PROPERTY(QString mensaje READ mensaje NOTIFY mensajeChanged)
  Q_PROPERTY(QString colorMensaje READ colorMensaje NOTIFY mensajeChanged)
  Q_PROPERTY(bool progresoVisible READ progresoVisible NOTIFY progresoChanged)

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
  void set_progreso(bool visible) {
    progreso_visible_ = visible;
    emit progresoChanged();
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
};

}  // namespace orvanta::view_model
