// Shows the main window on its first page and saves a picture of it.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "platform/qt/application.h"
#include "platform/qt/messagebox.h"
#include "wizard/appdata.h"
#include "wizard/mainform.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wizard_screenshot OUTPUT.png\n");
        return 2;
    }
    QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(QFileInfo(out).absolutePath());
    platform_qt::Application app(argc, argv);
    platform_qt::SetApplicationTitle(ApplicationTitle);
    SetSettingsFileName(QDir::tempPath().toStdString() + "/tlv-screenshot.INI");
    TForm1 form;
    form.FormCreate(&form);
    form.show();
    int rc = 1;
    QTimer::singleShot(1500, [&] {
        QPixmap shot = form.grab();
        rc = shot.save(out) ? 0 : 1;
        std::printf("%s %dx%d\n", rc == 0 ? "saved" : "failed", shot.width(), shot.height());
        app.quit();
    });
    app.exec();
    return rc;
}
