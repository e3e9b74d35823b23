// Pictures of the wizard in a real X window (under Xvfb), kept as build artefacts.
//   wizard_screenshot OUTPUT.png    the main window on its first page
//   wizard_screenshot --pages DIR   the kind, stage, COM, recorder information, header, report and
//                                   both insulation pages, the recorder a simulated one on COM1
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/qt/application.h"
#include "platform/qt/messagebox.h"
#include "sim/recorder/ptyrecorder.h"
#include "wizard/aboutbox.h"
#include "wizard/appdata.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/pagecontrol.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/mainform.h"

namespace {

bool Save(QWidget& w, const QString& file) {
    QPixmap shot = w.grab();
    bool ok = shot.save(file);
    std::printf("%s %s %dx%d\n", ok ? "saved" : "failed", file.toLocal8Bit().constData(), shot.width(), shot.height());
    return ok;
}

void Settle() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

int Pages(QApplication& app, const QString& dir) {
    QDir().mkpath(dir);
    // The run's own copy of the shipped settings, in a folder of its own that goes with the run.
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    simrec::SimRecorderConfig config;
    config.SerialNumber = 4321;
    for (size_t p = 0; p < 3; ++p) config.Transducers[p] = {2, 0, static_cast<uint32_t>(300101 + p), 1.0};
    simrec::SimRecorder sim(config);
    simrec::PtyRecorder pty(sim);
    pty.Start();
    setenv("TLVERIFY_COM1", pty.SlavePath().c_str(), 1);
    const QString settings = scratch.filePath(QStringLiteral("TLVerify.INI"));
    SetSettingsFileName(settings.toStdString());
    const char* out = std::getenv("TLV_OUT_DIR");
    if (out) QFile::copy(QString::fromLocal8Bit(out) + "/TLVerify.INI", settings);
    int failures = 0;
    {
        TForm1 form;
        form.FormCreate(&form);
        form.show();
        int rc = 1;
        QTimer::singleShot(800, [&] {
            auto shoot = [&](const char* name) {
                Settle();
                failures += Save(form, dir + "/" + name + ".png") ? 0 : 1;
            };
            form.Frame161->ComboBox1->SetItemIndex(0);
            shoot("01-kind");
            form.Frame161->BitBtn2->click();
            shoot("02-com");
            form.Frame81->BitBtn2->click();
            shoot("03-recorder");
            ShowNeighbourPage(form.Frame101, true);
            shoot("04-stages");
            form.Frame111->BitBtn2->click();
            for (TFrame2* p = PageAt(PageIndex(form.Frame111) + 1); p && p != form.Frame121; p = ShowNeighbourPage(p, true)) {
            }
            shoot("05-header");
            ShowNeighbourPage(form.Frame121, true);
            shoot("06-block-insulation");
            form.Frame171->BitBtn2->click();
            shoot("07-transducer-insulation");
            ShowNeighbourPage(form.Frame181, true);
            shoot("08-report");
            TOKBottomDlg about(&form);
            about.show();
            Settle();
            failures += Save(about, dir + "/09-about.png") ? 0 : 1;
            // The caption the desktop gets is the box's own, with nothing appended.
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(about.winId()), QStringLiteral("_NET_WM_NAME")});
            xprop.waitForFinished(30000);
            const QString caption = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
            std::printf("%s\n", caption.toUtf8().constData());
            if (!caption.endsWith(QStringLiteral("= \"О программе\""))) ++failures;
            about.hide();
            rc = failures ? 1 : 0;
            app.quit();
        });
        app.exec();
        if (rc) failures = std::max(failures, 1);
        form.Comm1->Close();
    }
    pty.Stop();
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wizard_screenshot OUTPUT.png | --pages DIR\n");
        return 2;
    }
    platform_qt::Application app(argc, argv);
    SetUpApplication(app);
    if (std::strcmp(argv[1], "--pages") == 0 && argc > 2) return Pages(app, QString::fromLocal8Bit(argv[2]));
    QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(QFileInfo(out).absolutePath());
    QTemporaryDir scratch;  // the settings file the window saves as it goes, removed with the run
    if (!scratch.isValid()) return 1;
    SetSettingsFileName(scratch.filePath(QStringLiteral("TLVerify.INI")).toStdString());
    TForm1 form;
    form.FormCreate(&form);
    form.show();
    int rc = 1;
    QTimer::singleShot(1500, [&] {
        rc = Save(form, out) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return rc;
}
