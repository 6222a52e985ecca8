// Message boxes of the server host. Without a display nobody can click, so the text goes to
// standard error and the default button answers at once; tests may install an answerer.
#pragma once

#include <QMessageBox>
#include <functional>
#include <string>

// Shows a modal message box centred on the screen and returns the button chosen.
QMessageBox::StandardButton ShowMessageBox(
    const std::string& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::Ok,
    QMessageBox::Icon icon = QMessageBox::Information);

// Replaces the interactive box (tests); an empty function restores it. The answerer receives
// the text and returns the button.
void SetMessageBoxAnswerer(std::function<QMessageBox::StandardButton(const std::string&)> answerer);
