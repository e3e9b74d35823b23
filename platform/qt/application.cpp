#include "platform/qt/application.h"

#include <QDesktopServices>
#include <QUrl>
#include <clocale>

#include "platform/qt/messagebox.h"
#include "platform/shell.h"

namespace platform_qt {
namespace {

class QtShellOpener : public platform::ShellOpener {
public:
    bool Open(const std::string& target) override {
        QString t = QString::fromStdString(target);
        QUrl url = t.contains(QStringLiteral("://")) ? QUrl(t) : QUrl::fromLocalFile(t);
        return QDesktopServices::openUrl(url);
    }
};

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // Number conversions never follow the process locale.
    std::setlocale(LC_NUMERIC, "C");
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown exception");
    }
    return false;
}

void InstallQtShellOpener() {
    static QtShellOpener opener;
    platform::SetShellOpener(&opener);
}

}  // namespace platform_qt
