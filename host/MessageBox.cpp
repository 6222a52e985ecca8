/*
 * Message boxes are answered in a fixed order: an installed answerer takes every box, else the
 * "offscreen" platform writes the text to standard error and returns the default button at once,
 * else a modal box waits for a click.
 */
#include "MessageBox.h"

#include <QGuiApplication>
#include <cstdio>

namespace {
std::function<QMessageBox::StandardButton(const std::string&)> gAnswerer;

bool Headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}
}  // namespace

void SetMessageBoxAnswerer(
    std::function<QMessageBox::StandardButton(const std::string&)> answerer) {
    gAnswerer = std::move(answerer);
}

QMessageBox::StandardButton ShowMessageBox(const std::string& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton,
                                           QMessageBox::Icon icon) {
    if (gAnswerer)
        return gAnswerer(text);
    if (Headless()) {
        std::fprintf(stderr, "korvo-server: %s\n", text.c_str());
        return defaultButton;
    }
    QMessageBox box(icon, QStringLiteral("Korvo Server"), QString::fromStdString(text), buttons);
    box.setDefaultButton(defaultButton);
    // With standard buttons, exec returns the value of the button that was clicked, so the cast
    // gives it back as a StandardButton.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
