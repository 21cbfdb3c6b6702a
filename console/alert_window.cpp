/*
 * A top-level window that appends one list row per alert line; no row is removed here, so the list
 * grows for as long as the window lives.
 */
#include "console/alert_window.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QVBoxLayout>

namespace tarvelon {

AlertWindow::AlertWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("frmAlerts");
  setWindowTitle("Alert Log");
  list_ = new QListWidget(this);
  list_->setObjectName("List1");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  resize(560, 300);
}

void AlertWindow::AddAlert(const QString& framedLine) {
  list_->addItem(framedLine);
  // Keeps the newest row in view.
  list_->scrollToBottom();
}

void AlertWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

}  // namespace tarvelon
