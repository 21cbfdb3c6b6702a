#pragma once

#include <QString>

class QWidget;

namespace tarvelon {

// The console's message boxes. Windows ask through this so that tests can
// answer the Yes/No questions and see the notices without a person.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // A notice with one OK button; it does not wait for the operator.
  virtual void Inform(QWidget* parent, const QString& title, const QString& text);
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& title, const QString& text);
};

// The title of the program's own message boxes.
inline constexpr const char* kBoxTitle = "tarvelonServer";

}  // namespace tarvelon
