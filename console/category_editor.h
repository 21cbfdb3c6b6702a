#pragma once

#include <QIcon>
#include <QWidget>
#include <vector>

#include "core/records.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace tarvelon {

class EngineBridge;

// ctlCatEdit, the "Categories" page of the options dialog: lists the room
// categories and adds, edits and deletes them. Changes act on the table at
// once, without Apply.
class CategoryEditor : public QWidget {
  Q_OBJECT

 public:
  explicit CategoryEditor(EngineBridge& bridge, QWidget* parent = nullptr);

  QTreeWidget* list() const { return list_; }
  QMenu* menu() const { return menu_; }
  static QIcon PublicIcon();
  static QIcon PrivateIcon();

  void AddCategory();
  void Save();
  void DeleteSelected();

 private:
  void Fill(const std::vector<CategoryRecord>& used);
  void SelectRow();
  void SetFieldsEnabled(bool enabled, bool idEnabled);
  void ShowMenu(const QPoint& position);

  EngineBridge& bridge_;
  QTreeWidget* list_;
  QLabel* idLabel_;
  QLineEdit* id_;
  QLabel* nameLabel_;
  QLineEdit* name_;
  QRadioButton* public_;
  QLabel* publicText_;
  QRadioButton* private_;
  QLabel* privateText_;
  QPushButton* save_;
  QMenu* menu_;
};

}  // namespace tarvelon
