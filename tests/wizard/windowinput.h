#pragma once
// Input as the window system hands it to a window (Qt's private GUI headers), and what a window
// shows or receives meanwhile.
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <qpa/qwindowsysteminterface.h>

namespace windowinput {

using WSI = QWindowSystemInterface;

// Where a click at a point of a widget (its centre by default) lands in its window.
struct ClickPoint {
    QWindow* window;
    QPointF local, global;
};

inline ClickPoint PointOf(QWidget* widget, std::optional<QPoint> point = std::nullopt) {
    QWindow* window = widget->window()->windowHandle();
    const QPointF at = widget->mapTo(widget->window(), point.value_or(widget->rect().center()));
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
void Click(QWidget* widget, int count = 1) {
    Click<Delivery>(PointOf(widget), count);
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
