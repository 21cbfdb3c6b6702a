/*
 * Turns the table of extended settings into a scrolling form and moves values between it and an
 * ExtendedSettings object. The constructor picks a control by the kind of setting and records it
 * in fields_ beside its table entry. Load and Values both walk that list and tell from the
 * control's class which type the value has. Load should come first, because Values starts from the
 * settings it kept.
 */
#include "console/settings_file_page.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tarvelon {

namespace {

constexpr int kVisibleHeight = 330;

QString ListText(const std::vector<std::string>& items) {
  QStringList parts;
  for (const std::string& item : items) parts << QString::fromStdString(item);
  return parts.join(", ");
}

// Reverses ListText and forgives loose typing: "a, , b," splits into "a", " " and " b", and after
// trimming gives just a and b. An item that itself contains a comma would come back as two.
std::vector<std::string> ListItems(const QString& text) {
  std::vector<std::string> items;
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    QString item = part.trimmed();
    if (!item.isEmpty()) items.push_back(item.toStdString());
  }
  return items;
}

}  // namespace

SettingsFilePage::SettingsFilePage(QWidget* parent) : QWidget(parent) {
  // Made without a parent because QScrollArea::setWidget takes ownership of it below.
  auto* inner = new QWidget;
  auto* form = new QFormLayout(inner);
  for (const ExtendedSettingInfo& info : ExtendedSettingKeys()) {
    QWidget* control = nullptr;
    switch (info.kind) {
      case SettingKind::Bool: {
        auto* box = new QCheckBox(inner);
        // clicked comes only from the operator, not from setChecked.
        connect(box, &QCheckBox::clicked, this, &SettingsFilePage::edited);
        control = box;
        break;
      }
      case SettingKind::Int: {
        auto* spin = new QSpinBox(inner);
        // Setting a range can move the spin box off its initial 0 and emit valueChanged, so the
        // signal is connected afterwards.
        spin->setRange(static_cast<int>(info.min), static_cast<int>(info.max));
        connect(spin, &QSpinBox::valueChanged, this, &SettingsFilePage::edited);
        control = spin;
        break;
      }
      case SettingKind::Number: {
        auto* spin = new QDoubleSpinBox(inner);
        // The control rounds to two decimals and Values returns the rounded number: 1.239 in the
        // file comes back as 1.24.
        spin->setDecimals(2);
        spin->setRange(info.min, info.max);
        connect(spin, &QDoubleSpinBox::valueChanged, this, &SettingsFilePage::edited);
        control = spin;
        break;
      }
      case SettingKind::Text:
      case SettingKind::List: {
        auto* text = new QLineEdit(inner);
        if (info.kind == SettingKind::List) text->setPlaceholderText("a, b, ...");
        connect(text, &QLineEdit::textEdited, this, &SettingsFilePage::edited);
        control = text;
        break;
      }
    }
    const QString key = QString::fromUtf8(info.key.data(), static_cast<int>(info.key.size()));
    const QString meaning =
        QString::fromUtf8(info.meaning.data(), static_cast<int>(info.meaning.size()));
    control->setObjectName(key);
    control->setToolTip(meaning);
    auto* label = new QLabel(key + ":", inner);
    label->setToolTip(meaning);
    form->addRow(label, control);
    // Stores the address of the table entry, not a copy, so the table behind ExtendedSettingKeys()
    // must outlive the page.
    fields_.push_back({&info, control});
  }
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(inner);
  scroll->setWidgetResizable(true);
  scroll->setFixedHeight(kVisibleHeight);
  scroll->setMinimumWidth(inner->sizeHint().width() + 30);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel("Settings of tarvelon.toml in the data folder, written by OK and "
                               "Apply. Hover over a key for its meaning.",
                               this));
  layout->addWidget(scroll);
  auto* reload = new QPushButton("Read tarvelon.toml again", this);
  reload->setObjectName("reloadSettingsFile");
  reload->setToolTip("Puts the file's settings in force now, as SIGHUP does for tarvelond");
  connect(reload, &QPushButton::clicked, this, &SettingsFilePage::reloadRequested);
  layout->addWidget(reload, 0, Qt::AlignLeft);
}

void SettingsFilePage::Load(const ExtendedSettings& settings) {
  loaded_ = settings;
  for (const Field& field : fields_) {
    // The spin boxes report setValue as a change just like typing. Blocking the control for this
    // round of the loop keeps edited() for the operator's own edits.
    QSignalBlocker quiet(field.control);
    ExtendedSettingValue value = GetExtendedSetting(settings, field.info->key);
    if (auto* box = qobject_cast<QCheckBox*>(field.control)) {
      // std::get throws if the stored type does not fit, so the control chosen for a kind in the
      // constructor and the type GetExtendedSetting returns for it must agree. A new kind needs a
      // branch here, in Values and in the constructor.
      box->setChecked(std::get<bool>(value));
    } else if (auto* spin = qobject_cast<QSpinBox*>(field.control)) {
      spin->setValue(std::get<int>(value));
    } else if (auto* number = qobject_cast<QDoubleSpinBox*>(field.control)) {
      number->setValue(std::get<double>(value));
    } else if (auto* text = qobject_cast<QLineEdit*>(field.control)) {
      text->setText(field.info->kind == SettingKind::List
                        ? ListText(std::get<std::vector<std::string>>(value))
                        : QString::fromStdString(std::get<std::string>(value)));
    }
  }
}

ExtendedSettings SettingsFilePage::Values() const {
  // Starts from the loaded settings, so a member that has no control on the page keeps its value
  // instead of falling back to a default.
  ExtendedSettings settings = loaded_;
  for (const Field& field : fields_) {
    ExtendedSettingValue value;
    if (auto* box = qobject_cast<QCheckBox*>(field.control)) {
      value = box->isChecked();
    } else if (auto* spin = qobject_cast<QSpinBox*>(field.control)) {
      value = spin->value();
    } else if (auto* number = qobject_cast<QDoubleSpinBox*>(field.control)) {
      value = number->value();
    } else if (auto* text = qobject_cast<QLineEdit*>(field.control)) {
      if (field.info->kind == SettingKind::List) {
        value = ListItems(text->text());
      } else {
        value = text->text().toStdString();
      }
    }
    SetExtendedSetting(settings, field.info->key, value);  // the controls keep to the ranges
  }
  return settings;
}

}  // namespace tarvelon
