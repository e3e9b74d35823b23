#pragma once
// The application object: a QApplication whose event dispatch shows any exception that escapes a
// handler in the standard error display and goes on.
#include <QApplication>

namespace platform_qt {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Installs the desktop shell opener (QDesktopServices) as the platform's shell opener.
void InstallQtShellOpener();

}  // namespace platform_qt
