/*
 * Puts the wizard's questions and messages into modal Qt dialogs without a parent window. The
 * constructor creates the QApplication that they all need, and each call blocks until the user has
 * answered.
 */
#include "burner/BurnWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace kbrn {

struct CBurnWindow::Toolkit
{
    int argc = 1;
    char name[16] = "lockmere-burn";
    char* argv[2] = {name, nullptr};
    // QApplication keeps references to argc and argv for its whole life. They are therefore
    // members declared before it, so they are built first and destroyed last.
    QApplication application{argc, argv};
};

CBurnWindow::CBurnWindow() : m_toolkit(std::make_unique<Toolkit>()) {}

CBurnWindow::~CBurnWindow() = default;

bool CBurnWindow::confirm(const std::string& question, const std::string& caption)
{
    // No is the default button, so pressing Enter at once does not agree to a burn or a
    // replacement.
    return QMessageBox::question(
               nullptr, QString::fromStdString(caption), QString::fromStdString(question),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> CBurnWindow::askImageFile(const std::string& caption,
                                                     const std::string& suggested)
{
    // The wizard asks itself before it replaces a file.
    const QString chosen = QFileDialog::getSaveFileName(
        nullptr, QString::fromStdString(caption), QString::fromStdString(suggested),
        QStringLiteral("ISO 9660 (*.iso);;* (*)"), nullptr, QFileDialog::DontConfirmOverwrite);
    // Qt returns an empty name when the user cancels.
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen.toStdString();
}

void CBurnWindow::show(const std::string& message, const std::string& caption, bool failure)
{
    if (failure) {
        QMessageBox::critical(nullptr, QString::fromStdString(caption),
                              QString::fromStdString(message));
    } else {
        QMessageBox::information(nullptr, QString::fromStdString(caption),
                                 QString::fromStdString(message));
    }
}

} // namespace kbrn
