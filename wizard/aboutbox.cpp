/*
 * Builds the modal About dialog. A sunken frame holds a painted 64×64 picture beside a column with
 * the title, version, author, a memo, a clickable address label and a place label, and centred
 * buttons sit below the frame. A mouse release on the address label reaches eventFilter, which
 * runs Label4Click through platform_qt::Guarded to pass the label's text to the shell opener. Each
 * time the dialog is shown, showEvent moves it to the centre of a screen's available area.
 */
#include "wizard/aboutbox.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>

#include "platform/qt/guithread.h"
#include "platform/shell.h"
#include "wizard/appdata.h"
#include "wizard/controls/labelmemo.h"

// Starts null, and nothing in this file sets it.
TOKBottomDlg* OKBottomDlg = nullptr;

namespace {
// The program's picture: a stylised three-phase wave.
QPixmap ProgramPicture() {
    // The picture is drawn fresh on each call onto a white square with a dark border inset 2
    // pixels.
    QPixmap pm(64, 64);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.drawRect(2, 2, 60, 60);
    const QColor colors[3] = {QColor(200, 160, 0), QColor(0, 140, 0), QColor(200, 0, 0)};
    for (int ph = 0; ph < 3; ++ph) {
        QPainterPath path;
        for (int x = 0; x <= 52; ++x) {
            // Each curve covers one full period across x 6 to 58, swinging 18 pixels around y 32,
            // and each phase is shifted by a third of a period. For phase 0 at x = 13 (a quarter
            // period), sin = 1 gives y = 14, plotted at 6 + 13 = 19.
            double y = 32 - 18 * std::sin((x / 52.0) * 2 * M_PI + ph * 2 * M_PI / 3);
            // The first point starts the path and every later point is joined to it.
            if (x == 0) path.moveTo(6 + x, y);
            else path.lineTo(6 + x, y);
        }
        p.setPen(QPen(colors[ph], 2));
        p.drawPath(path);
    }
    return pm;
}
}  // namespace

TOKBottomDlg::TOKBottomDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("О программе"));
    // The size is fixed, so all the text labels and the memo must fit within 385×290.
    setFixedSize(385, 290);
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    auto* box = new QHBoxLayout(Bevel1);
    Image1 = new QLabel(Bevel1);
    Image1->setPixmap(ProgramPicture());
    Image1->setFixedSize(64, 64);
    box->addWidget(Image1, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    Label1 = new QLabel(QString::fromUtf8(ApplicationTitle), Bevel1);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label2 = new QLabel(QStringLiteral("Версия: ") + QStringLiteral(TLV_VERSION), Bevel1);
    Label6 = new QLabel(QStringLiteral("Автор: ") + QString::fromUtf8(TLV_ABOUT_AUTHOR), Bevel1);
    QFont f15 = Label6->font();
    f15.setPixelSize(15);
    Label6->setFont(f15);
    Memo1 = LabelMemo(Bevel1, "Memo1", {"Методика поверки, дизайн отчётов:", TLV_ABOUT_METHOD_AUTHOR});
    Label4 = new QLabel(QString::fromUtf8(TLV_ABOUT_URL), Bevel1);
    Label4->setCursor(Qt::PointingHandCursor);
    Label4->setStyleSheet(QStringLiteral("color: blue;"));
    Label4->setFont(f15);
    // The dialog watches this label's events, so a click on the address goes through eventFilter.
    Label4->installEventFilter(this);
    Label5 = new QLabel(QString::fromUtf8(TLV_ABOUT_PLACE), Bevel1);
    for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label6),
                       static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Label4), static_cast<QWidget*>(Label5)})
        text->addWidget(w);
    box->addLayout(text, 1);
    outer->addWidget(Bevel1, 1);
    auto* buttons = new QHBoxLayout;
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    // Cancel is created and connected to reject but stays hidden, so OK is the only button
    // offered.
    CancelBtn->setVisible(false);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addStretch(1);
    outer->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TOKBottomDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the screen, not over the page that opened it.
    QScreen* screen = parentWidget() && parentWidget()->screen() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the dialog stays where Qt placed it.
    if (!screen) return;
    // frameGeometry includes the window frame, so the whole window is centred, not just its
    // contents. This runs after the base showEvent, once the window has been shown.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void TOKBottomDlg::Label4Click(QObject*) {
    // The address is only offered: whether a browser opened it is not reported.
    platform::GetShellOpener().Open(Label4->text().toStdString());
}

bool TOKBottomDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only a mouse release on the address label is consumed here. A press on it, and every other
    // event, go on to QDialog's filter.
    if (watched == Label4 && event->type() == QEvent::MouseButtonRelease) {
        platform_qt::Guarded([&] { Label4Click(Label4); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
