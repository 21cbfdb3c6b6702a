#pragma once

#include <QDialog>
#include <vector>

#include "operations/options_store.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace tarvelon {

class CategoryEditor;
class SettingsFilePage;
class EngineBridge;
class Prompter;

// frmOptions, "Options": the server's settings, the Services buttons, the
// message-of-the-day editor, the IP address page, the category editor and
// the settings of tarvelon.toml.
// Loading reads the settings from the engine; closing it in any way unloads
// it (and abandons a running IP lookup). Settings change in memory only.
class OptionsDialog : public QDialog {
  Q_OBJECT

 public:
  OptionsDialog(EngineBridge& bridge, Prompter& prompter, QWidget* parent = nullptr);

  bool isLoaded() const { return loaded_; }
  bool optionsChanged() const { return optionsChanged_; }
  QTabBar* tabs() const { return tabs_; }
  CategoryEditor* categoryEditor() const { return categories_; }
  // Apply: store, then Apply is disabled until the next edit.
  void Apply();
  void ShowPage(int index);

 signals:
  // The settings are shown (the loading steps are done).
  void loaded();

 protected:
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildGeneralPage();
  QWidget* BuildProtocolsPage();
  QWidget* BuildRoomsPage();
  QWidget* BuildServerPage();
  void Load(const SettingsSnapshot& settings);
  void MarkChanged();
  void Store();
  void OnIntranetClicked(bool checked);
  bool HandleCtrlTab(QEvent* event);
  QCheckBox* Check(QWidget* parent, const char* name, const char* caption, bool tracked);
  QLineEdit* Text(QWidget* parent, const char* name, bool tracked);

  EngineBridge& bridge_;
  Prompter& prompter_;
  QTabBar* tabs_;
  QStackedWidget* pages_;
  std::vector<QWidget*> pageList_;
  QLineEdit *maxDir_, *maxChat_, *maxRooms_, *longName_, *shortDir_, *shortChat_, *ip_;
  QCheckBox *version_, *showServices_, *subscriber_, *irc8_, *irc7_, *irc5_, *ircx_, *ntlm_,
      *gateKeeper_, *intranet_;
  QPushButton *refresh_, *apply_;
  CategoryEditor* categories_;
  SettingsFilePage* settingsFile_;
  bool loading_ = true;
  bool loaded_ = false;
  bool optionsChanged_ = false;
  bool unloaded_ = false;
};

}  // namespace tarvelon
