#pragma once

#include <QWidget>
#include <vector>

#include "core/extended_settings.h"

namespace tarvelon {

// The options tab of tarvelon.toml: one control per key of the settings file,
// made from ExtendedSettingKeys() (a check box for a switch, a spin box for a
// number, a line edit for a text or a comma-separated list), each named after
// its key. A key added to the file's table appears here by itself.
class SettingsFilePage : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsFilePage(QWidget* parent = nullptr);

  void Load(const ExtendedSettings& settings);
  // The settings as the controls hold them.
  ExtendedSettings Values() const;

 signals:
  void edited();
  // The operator asks for the file to be read again (the server's reload).
  void reloadRequested();

 private:
  struct Field {
    const ExtendedSettingInfo* info;
    QWidget* control;
  };
  std::vector<Field> fields_;
  ExtendedSettings loaded_;
};

}  // namespace tarvelon
