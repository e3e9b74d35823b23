/*
 * Connects Qt widget signals and a focus-out filter to plain callables, each run through Guarded
 * so that an exception from a handler is shown instead of leaving the event loop. The user-only
 * signals (activated, textEdited) are used, so changes made by code fire nothing.
 */
#include "platform/qt/events.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QWidget>

#include "platform/qt/guithread.h"

namespace platform_qt {
namespace {

class FocusOutFilter : public QObject {
public:
    FocusOutFilter(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}
    // This only observes: returning false lets the focus-out event reach the widget as usual.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusOut) Guarded(fn_);
        return false;
    }

private:
    std::function<void()> fn_;
};

}  // namespace

void RunGuarded(const std::function<void()>& fn) noexcept { Guarded(fn); }

void OnClick(QAbstractButton* button, std::function<void()> fn) {
    QObject::connect(button, &QAbstractButton::clicked, button, [f = std::move(fn)](bool) { Guarded(f); });
}

void OnUserChange(QComboBox* combo, std::function<void()> fn) {
    QObject::connect(combo, &QComboBox::activated, combo, [f = std::move(fn)](int) { Guarded(f); });
}

void OnUserEdit(QComboBox* combo, std::function<void()> fn) {
    // A combo box without a line edit (one that is not editable) gets no handler.
    if (combo->lineEdit())
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [f = std::move(fn)](const QString&) { Guarded(f); });
}

void OnUserEdit(QLineEdit* edit, std::function<void()> fn) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [f = std::move(fn)](const QString&) { Guarded(f); });
}

// The filter is parented to the widget, so it is deleted along with it.
void OnExit(QWidget* widget, std::function<void()> fn) { widget->installEventFilter(new FocusOutFilter(widget, std::move(fn))); }

}  // namespace platform_qt
