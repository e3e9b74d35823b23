#pragma once
// Event wiring in the manner of the class library: one replaceable handler per event, change
// events only for changes the user makes, a focus-out ("exit") hook, and every handler guarded.
#include <QObject>
#include <functional>

class QAbstractButton;
class QComboBox;
class QCheckBox;
class QWidget;
class QLineEdit;

namespace platform_qt {

// A single-cast event: assigning replaces the handler; calling runs it guarded.
template <typename... Args>
class Event {
public:
    Event& operator=(std::function<void(Args...)> h) {
        handler_ = std::move(h);
        return *this;
    }
    explicit operator bool() const { return static_cast<bool>(handler_); }
    void operator()(Args... args) const;
    const std::function<void(Args...)>& Handler() const { return handler_; }

private:
    std::function<void(Args...)> handler_;
};

void RunGuarded(const std::function<void()>& fn) noexcept;

template <typename... Args>
void Event<Args...>::operator()(Args... args) const {
    if (handler_) RunGuarded([&] { handler_(args...); });
}

// Calls `fn` (guarded) when the button is clicked by the user or by click().
void OnClick(QAbstractButton* button, std::function<void()> fn);
// Calls `fn` (guarded) when the user picks an item (not when code sets the index).
void OnUserChange(QComboBox* combo, std::function<void()> fn);
// Calls `fn` (guarded) when the user edits the text of an editable combo box or a line edit.
void OnUserEdit(QComboBox* combo, std::function<void()> fn);
void OnUserEdit(QLineEdit* edit, std::function<void()> fn);
// Calls `fn` (guarded) when the widget loses the keyboard focus.
void OnExit(QWidget* widget, std::function<void()> fn);

}  // namespace platform_qt
