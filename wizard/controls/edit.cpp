#include "wizard/controls/edit.h"

#include <QFocusEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QSignalBlocker>
#include <QTimer>

#include "platform/qt/guithread.h"
#include "platform/qt/messagebox.h"

std::string FirstLine(const std::string& text) {
    size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

void KeepFirstLine(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& t) {
        int end = -1;
        for (int i = 0; i < t.size() && end < 0; ++i)
            if (t[i] == QLatin1Char('\n') || t[i] == QLatin1Char('\r')) end = i;
        if (end < 0) return;
        // Emitted once more with the cut text, which has no line break left.
        edit->setText(t.left(end));
    });
}

TEdit::TEdit(QWidget* parent, const char* name, bool readOnly) : QLineEdit(parent) {
    setObjectName(QString::fromUtf8(name));
    setReadOnly(readOnly);
    KeepFirstLine(this);
}

void TEdit::SetText(const std::string& text) {
    QSignalBlocker b(this);
    setText(QString::fromStdString(FirstLine(text)));
}

void TEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    if (inExit_ || !OnExit) return;
    inExit_ = true;
    platform_qt::Guarded([&] { OnExit(this); });
    inExit_ = false;
}

namespace {
// Eats the mouse press that is on its way to the control that took the focus, so that a click
// which left a refused field does nothing (its release went to the message box).
class PressSwallower : public QObject {
public:
    PressSwallower() {
        qApp->installEventFilter(this);
        // Nothing pending: gone with the next turn of the event loop.
        QTimer::singleShot(0, this, [this] { deleteLater(); });
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonDblClick) return false;
        qApp->removeEventFilter(this);
        deleteLater();
        return true;
    }
};
}  // namespace

void TEdit::Reject(const std::string& message) {
    bool was = inExit_;
    inExit_ = true;
    // A press of the mouse moved the focus: the click that follows it is lost.
    const bool byMouse = QGuiApplication::mouseButtons() != Qt::NoButton;
    SetText("");
    platform_qt::MessageBox(message, platform_qt::MB_OK | platform_qt::MB_ICONERROR);
    if (byMouse) new PressSwallower;
    setFocus(Qt::OtherFocusReason);
    inExit_ = was;
}
