/*
 * Lists connected clients and offers a menu to throw them out. Rows are identified by the slot
 * stored as item data, and SetRow inserts them so that the slots ascend. The menu actions ask the
 * operator first, read the selection after the answer, and pass the bridge the slot together with
 * the nickname and address shown in the row. Neither action removes a row itself.
 */
#include "console/clients_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/engine_bridge.h"
#include "console/prompter.h"
#include "console/wire_text.h"

namespace tarvelon {

namespace {

// The columns: header, cell key, width in pixels (the twips of the original
// at 15 per pixel).
struct Column {
  const char* header;
  const char* key;
  int width;
};
constexpr Column kColumns[] = {
    {"Nickname", "nickname", 235}, {"OID", "oid", 118}, {"Channel", "channel", 235},
    {"IP", "ip", 169},             {"Server", "server", 169},
};
// Indexes into kColumns; they must be changed with its order, since cells are read through them.
constexpr int kNick = 0;
constexpr int kIp = 3;
constexpr int kServer = 4;
constexpr int kSlotRole = Qt::UserRole;

// What the operator saw in the row; the engine re-checks it before acting.
ClientRowRef RowRef(const QTreeWidgetItem& item) {
  return {item.data(0, kSlotRole).toInt(), ToWire(item.text(kNick)), ToWire(item.text(kIp))};
}

}  // namespace

ClientsWindow::ClientsWindow(EngineBridge& bridge, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window), bridge_(bridge), prompter_(prompter) {
  setObjectName("frmUsers");
  setWindowTitle("Connected Clients");
  list_ = new QTreeWidget(this);
  list_->setObjectName("lvClients");
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAllColumnsShowFocus(true);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList headers;
  for (const Column& column : kColumns) headers << column.header;
  list_->setHeaderLabels(headers);
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
    list_->setColumnWidth(i, kColumns[i].width);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  resize(940, 320);

  menu_ = new QMenu(this);
  menu_->setObjectName("mnuContext");
  QAction* disconnect = menu_->addAction("&Disconnect Client");
  disconnect->setObjectName("mnuDisconnect");
  QAction* kill = menu_->addAction("&Kill Client");
  kill->setObjectName("mnuKill");
  connect(disconnect, &QAction::triggered, this, &ClientsWindow::DisconnectSelected);
  connect(kill, &QAction::triggered, this, &ClientsWindow::KillSelected);
  connect(list_, &QWidget::customContextMenuRequested, this, &ClientsWindow::ShowMenu);
}

// Searches all rows for the stored slot and returns null if none has it.
QTreeWidgetItem* ClientsWindow::FindRow(int slot) const {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    if (item->data(0, kSlotRole).toInt() == slot) return item;
  }
  return nullptr;
}

void ClientsWindow::SetRow(int slot, const QStringList& cells) {
  // Rows stand in slot order and are found by slot, never by position.
  delete FindRow(slot);
  // Made without a parent, so that it can be inserted at a chosen place instead of being appended.
  auto* item = new QTreeWidgetItem(cells);
  item->setData(0, kSlotRole, slot);
  int at = 0;
  // Stops at the first row with a higher slot: with rows for slots 1, 4 and 7 and a new slot 5,
  // `at` ends at 2, between 4 and 7.
  while (at < list_->topLevelItemCount() &&
         list_->topLevelItem(at)->data(0, kSlotRole).toInt() < slot) {
    ++at;
  }
  list_->insertTopLevelItem(at, item);
}

// Deleting a null pointer does nothing, so a slot without a row is fine.
void ClientsWindow::RemoveRow(int slot) { delete FindRow(slot); }

void ClientsWindow::ShowMenu(const QPoint& position) {
  if (list_->topLevelItemCount() == 0) return;
  menu_->popup(list_->viewport()->mapToGlobal(position));
}

void ClientsWindow::DisconnectSelected() {
  if (!prompter_.AskYesNo(this, kBoxTitle,
                          "Are you sure you want to disconnect this connection of this client? "
                          "If the client is connected more than once, their other sessions "
                          "will not be disconnected.")) {
    return;
  }
  // Looked up after the question, so no item pointer is held while the box is open, when SetRow or
  // RemoveRow could delete the item.
  QTreeWidgetItem* item = list_->currentItem();
  if (!item || !item->isSelected() || item->text(kServer) != "Chat") return;
  bridge_.DisconnectClient(RowRef(*item));
}

void ClientsWindow::KillSelected() {
  if (!prompter_.AskYesNo(this, kBoxTitle,
                          "Are you sure you want to disconnect this client? If the client is "
                          "connected more than once, their other sessions WILL be "
                          "disconnected.")) {
    return;
  }
  QTreeWidgetItem* selected = list_->currentItem();
  if (!selected || !selected->isSelected()) return;
  // The selected row supplies only the address and need not be a Chat row itself. If Chat rows for
  // slots 2 and 5 and a row of another server share that address, slots 2 and 5 are sent, in list
  // order.
  const QString address = selected->text(kIp);
  std::vector<ClientRowRef> listed;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    if (item->text(kIp) == address && item->text(kServer) == "Chat") listed.push_back(RowRef(*item));
  }
  bridge_.KillClients(ToWire(address), std::move(listed));
}

void ClientsWindow::closeEvent(QCloseEvent* event) {
  // Refusing the close keeps the window and its rows, which can still be updated while it is
  // hidden.
  event->ignore();
  hide();
}

}  // namespace tarvelon
