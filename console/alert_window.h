#pragma once

#include <QWidget>

class QListWidget;

namespace tarvelon {

// frmAlerts, "Alert Log": every alert of this run, one row each. Closing it
// only hides it, so the rows stay.
class AlertWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AlertWindow(QWidget* parent = nullptr);
  void AddAlert(const QString& framedLine);
  QListWidget* list() const { return list_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QListWidget* list_;
};

}  // namespace tarvelon
