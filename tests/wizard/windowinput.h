#pragma once
// Input as the window system hands it to a window (Qt's private GUI headers), and what a window
// shows or receives meanwhile.
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPushButton>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace windowinput {

using WSI = QWindowSystemInterface;

// Where a click at the centre of a button lands in its window.
struct ClickPoint {
    QWindow* window;
    QPointF local, global;
};

inline ClickPoint PointOf(QPushButton* button) {
    QWindow* window = button->window()->windowHandle();
    const QPointF at = button->mapTo(button->window(), button->rect().center());
    return {window, at, window->mapToGlobal(at.toPoint())};
}

// `count` left clicks in quick succession (two make a double click), handed over by the window
// system: queued while the program is busy, or delivered at once from the idle event loop. Queued
// (asynchronous) clicks may be made from any thread.
template <typename Delivery>
void Click(const ClickPoint& p, int count = 1) {
    for (int i = 0; i < count; ++i) {
        WSI::handleMouseEvent<Delivery>(p.window, p.local, p.global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
        WSI::handleMouseEvent<Delivery>(p.window, p.local, p.global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
    }
}

template <typename Delivery>
void Click(QPushButton* button, int count = 1) {
    Click<Delivery>(PointOf(button), count);
}

// Counts the events of one type that reach an object.
struct EventCounter : QObject {
    QEvent::Type type;
    int count = 0;
    explicit EventCounter(QEvent::Type t) : type(t) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type) ++count;
        return false;
    }
};

// The windows show the wait cursor (GUI thread).
inline bool WaitCursorShown() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

}  // namespace windowinput
