/*
 * Shows notices and Yes/No questions with QMessageBox; Inform returns at once, while AskYesNo
 * blocks until the operator answers.
 */
#include "console/prompter.h"

#include <QMessageBox>

namespace tarvelon {

void Prompter::Inform(QWidget* parent, const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  // Nobody keeps the pointer, so the box has to free itself when closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  box->show();
}

// No is the default button, so a hasty Enter does not confirm.
bool Prompter::AskYesNo(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace tarvelon
