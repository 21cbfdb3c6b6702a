#pragma once

#include <QStringList>
#include <QWidget>

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvelon {

class EngineBridge;
class Prompter;

// frmUsers, "Connected Clients": lvClients, one row per registered chat
// client, kept up to date from program start whether the window is shown or
// not. Closing it only hides it. The pop-up menu throws one connection out
// (Disconnect Client) or every listed connection from one address (Kill).
class ClientsWindow : public QWidget {
  Q_OBJECT

 public:
  ClientsWindow(EngineBridge& bridge, Prompter& prompter, QWidget* parent = nullptr);

  QTreeWidget* list() const { return list_; }
  QMenu* menu() const { return menu_; }
  void SetRow(int slot, const QStringList& cells);
  void RemoveRow(int slot);
  void DisconnectSelected();
  void KillSelected();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QTreeWidgetItem* FindRow(int slot) const;
  void ShowMenu(const QPoint& position);

  EngineBridge& bridge_;
  Prompter& prompter_;
  QTreeWidget* list_;
  QMenu* menu_;
};

}  // namespace tarvelon
