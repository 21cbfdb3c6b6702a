/*
 * Builds the category page and keeps its list in step with the engine's table through the bridge.
 * The list is filled at construction and again from the entries a save hands back, while a
 * deletion just drops the row. Rows carry the identifier and public flag as item data; clicking
 * one copies them into the fields, which Save reads. The fields stay disabled until a row is
 * clicked or a new category is started. Text goes to the engine through ToWire and comes back
 * through FromWire.
 */
#include "console/category_editor.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/engine_bridge.h"
#include "console/wire_text.h"

namespace tarvelon {

namespace {

// Data roles on column 0: the row shows only the name, so the identifier and the public flag
// travel with the item.
constexpr int kKeyRole = Qt::UserRole;
constexpr int kPublicRole = Qt::UserRole + 1;

QIcon Dot(const QColor& color, bool locked) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(color.darker(150));
  painter.setBrush(color);
  if (locked) {
    painter.drawRoundedRect(QRectF(2.5, 6.5, 11, 8), 1.5, 1.5);
    painter.setBrush(Qt::NoBrush);
    // Angles count in sixteenths of a degree from three o'clock, counter-clockwise, so this draws
    // the upper half of the ellipse as the padlock's shackle.
    painter.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
  } else {
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  }
  return QIcon(pixmap);
}

}  // namespace

QIcon CategoryEditor::PublicIcon() { return Dot(QColor(60, 160, 60), false); }
QIcon CategoryEditor::PrivateIcon() { return Dot(QColor(200, 60, 50), true); }

CategoryEditor::CategoryEditor(EngineBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge) {
  setObjectName("ctlCatEdit");

  auto* heading = new QGroupBox("Category Editor", this);
  auto* intro = new QLabel(
      "Here, you can add, delete, edit, and restrict categories. This is mainly used by the "
      "MSN Chat Controls.",
      heading);
  intro->setWordWrap(true);
  auto* legend = new QHBoxLayout;
  for (auto [icon, text] : {std::pair{PublicIcon(), "Public Category"},
                            std::pair{PrivateIcon(), "Private Category"}}) {
    auto* iconLabel = new QLabel(heading);
    iconLabel->setPixmap(icon.pixmap(16, 16));
    legend->addWidget(iconLabel);
    legend->addWidget(new QLabel(text, heading));
    legend->addSpacing(12);
  }
  legend->addStretch(1);
  auto* headingLayout = new QVBoxLayout(heading);
  headingLayout->addWidget(intro);
  headingLayout->addLayout(legend);

  auto* listFrame = new QGroupBox("Categories", this);
  list_ = new QTreeWidget(listFrame);
  list_->setObjectName("lvCategories");
  list_->setHeaderLabels({"Categories"});
  list_->setRootIsDecorated(false);
  // Without this policy the list would not emit customContextMenuRequested, which opens the menu.
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* listLayout = new QVBoxLayout(listFrame);
  listLayout->addWidget(list_);

  auto* settings = new QGroupBox("Category Settings", this);
  idLabel_ = new QLabel("Category ID:", settings);
  idLabel_->setObjectName("lblCatID");
  id_ = new QLineEdit(settings);
  id_->setObjectName("txtCatID");
  nameLabel_ = new QLabel("Category Name:", settings);
  nameLabel_->setObjectName("lblCatName");
  name_ = new QLineEdit(settings);
  name_->setObjectName("txtName");
  public_ = new QRadioButton("Public Category", settings);
  public_->setObjectName("oPublic");
  // Radio buttons under one parent exclude each other, so checking either of the two clears the
  // other.
  public_->setChecked(true);
  publicText_ = new QLabel("Anyone can create and chat in rooms in this category.", settings);
  publicText_->setObjectName("lblPublic");
  publicText_->setWordWrap(true);
  private_ = new QRadioButton("Private Category", settings);
  private_->setObjectName("oPrivate");
  privateText_ =
      new QLabel("Only IRC Operators can create and chat in rooms in this category.", settings);
  privateText_->setObjectName("lblPrivate");
  privateText_->setWordWrap(true);
  save_ = new QPushButton("Save", settings);
  save_->setObjectName("cmdSave");
  auto* add = new QPushButton("Add Category", settings);
  add->setObjectName("cmdAdd");
  auto* grid = new QGridLayout(settings);
  grid->addWidget(idLabel_, 0, 0);
  grid->addWidget(id_, 0, 1);
  grid->addWidget(nameLabel_, 1, 0);
  grid->addWidget(name_, 1, 1);
  grid->addWidget(public_, 2, 0, 1, 2);
  grid->addWidget(publicText_, 3, 0, 1, 2);
  grid->addWidget(private_, 4, 0, 1, 2);
  grid->addWidget(privateText_, 5, 0, 1, 2);
  grid->setRowStretch(6, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  grid->addLayout(buttons, 7, 0, 1, 2);

  auto* lower = new QHBoxLayout;
  lower->addWidget(listFrame, 2);
  lower->addWidget(settings, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addLayout(lower, 1);

  menu_ = new QMenu(this);
  menu_->setObjectName("mnuContext");
  QAction* remove = menu_->addAction("&Delete Category");
  remove->setObjectName("mnuDelete");
  menu_->addAction("&Refresh Categories");
  connect(remove, &QAction::triggered, this, &CategoryEditor::DeleteSelected);
  connect(list_, &QWidget::customContextMenuRequested, this, &CategoryEditor::ShowMenu);
  connect(list_, &QTreeWidget::itemClicked, this, &CategoryEditor::SelectRow);
  connect(add, &QPushButton::clicked, this, &CategoryEditor::AddCategory);
  connect(save_, &QPushButton::clicked, this, &CategoryEditor::Save);

  SetFieldsEnabled(false, false);
  bridge_.FetchCategories(this, [this](const std::vector<CategoryRecord>& used) { Fill(used); });
}

// The identifier box has its own switch: a new category needs it open, an existing row keeps it
// locked. Its label follows `enabled` with the other fields.
void CategoryEditor::SetFieldsEnabled(bool enabled, bool idEnabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{save_, idLabel_, nameLabel_, name_, public_,
                                                   publicText_, private_, privateText_}) {
    w->setEnabled(enabled);
  }
  id_->setEnabled(idEnabled);
}

void CategoryEditor::Fill(const std::vector<CategoryRecord>& used) {
  // Deletes the old items, so pointers to them go stale and the selection is lost.
  list_->clear();
  for (const CategoryRecord& c : used) {
    // Passing the list as parent appends the item, so rows keep the order of `used`.
    auto* item = new QTreeWidgetItem(list_, {FromWire(c.Name)});
    item->setData(0, kKeyRole, FromWire(c.CatID));
    item->setData(0, kPublicRole, c.IsPublic);
    item->setIcon(0, c.IsPublic ? PublicIcon() : PrivateIcon());
  }
}

// Only readies blank fields with Public chosen; nothing reaches the engine until Save.
void CategoryEditor::AddCategory() {
  SetFieldsEnabled(true, true);
  id_->clear();
  name_->clear();
  public_->setChecked(true);
}

void CategoryEditor::SelectRow() {
  QTreeWidgetItem* item = list_->currentItem();
  if (!item) return;
  // An identifier cannot be changed: the box stays locked for a row.
  SetFieldsEnabled(true, false);
  id_->setText(item->data(0, kKeyRole).toString());
  name_->setText(item->text(0));
  (item->data(0, kPublicRole).toBool() ? public_ : private_)->setChecked(true);
}

// Sends the fields without saying whether this is an edit or an addition. The callback then
// rebuilds the list, but the fields keep their contents and stay enabled, so pressing Save again
// sends the same values.
void CategoryEditor::Save() {
  bridge_.SaveCategory(ToWire(id_->text()), ToWire(name_->text()), public_->isChecked(), this,
                       [this](const std::vector<CategoryRecord>& used) { Fill(used); });
}

void CategoryEditor::DeleteSelected() {
  QTreeWidgetItem* item = list_->currentItem();
  // An item can be current without being selected, for instance after a Ctrl+click on it, so both
  // are tested.
  if (!item || !item->isSelected()) return;
  // The identifier lives in the item's data and must be read before the item is deleted.
  bridge_.DeleteCategory(ToWire(item->data(0, kKeyRole).toString()));
  // Deleting an item also takes it out of the tree, so the row disappears without a new fetch.
  delete item;
}

void CategoryEditor::ShowMenu(const QPoint& position) {
  // The position is relative to the viewport, not the whole widget, so the viewport has to map it.
  menu_->popup(list_->viewport()->mapToGlobal(position));
}

}  // namespace tarvelon
