/*
 * Adapts a Qt combo box to the class library's events. OnChange fires on user edits or choices,
 * OnEnter and OnExit on focus moves between controls, and OnKeyPress for Enter, Esc and ASCII
 * keys. The programmatic setters block signals, so they raise no OnChange.
 */
#include "wizard/controls/combobox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

#include "platform/qt/guithread.h"
#include "wizard/controls/edit.h"

// Window activation and pop-up focus moves do not count as entering or leaving the control.
bool IsControlFocusChange(const QFocusEvent* event) {
    return event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
}

TComboBox::TComboBox(QWidget* parent, const char* name, Style style, const std::vector<std::string>& items)
    : QComboBox(parent) {
    setObjectName(QString::fromUtf8(name));
    setEditable(style == DropDown);
    // NoInsert keeps Enter from adding the typed text as a new item.
    setInsertPolicy(QComboBox::NoInsert);
    for (const auto& i : items) addItem(QString::fromStdString(i));
    // Starts with no item selected and, when editable, an empty text.
    setCurrentIndex(-1);
    if (lineEdit()) {
        lineEdit()->clear();
        KeepFirstLine(lineEdit());
        connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) {
            if (OnChange) platform_qt::Guarded([&] { OnChange(this); });
        });
    }
    connect(this, &QComboBox::activated, this, [this](int) {
        if (OnChange) platform_qt::Guarded([&] { OnChange(this); });
    });
}

int TComboBox::ItemIndex() const {
    int i = currentIndex();
    // Also gives -1 when the typed text differs from the current item: typing "ab" over the
    // selected "abc" selects nothing.
    if (i < 0 || i >= count()) return -1;
    // An editable combo whose text was changed by hand selects nothing.
    if (isEditable() && currentText() != itemText(i)) return -1;
    return i;
}

void TComboBox::SetItemIndex(int index) {
    QSignalBlocker b(this);
    // An out-of-range index, such as count(), selects nothing and clears the edit text.
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
    if (currentIndex() < 0 && lineEdit()) lineEdit()->clear();
}

std::string TComboBox::Text() const { return currentText().toStdString(); }

void TComboBox::SetText(const std::string& text) {
    QSignalBlocker b(this);
    QString t = QString::fromStdString(FirstLine(text));
    if (isEditable()) {
        // Text that matches no item still shows in the edit field, with index -1; a non-editable
        // combo shows nothing in that case.
        int i = findText(t);
        setCurrentIndex(i);
        setEditText(t);
    } else {
        setCurrentIndex(findText(t));
    }
}

void TComboBox::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    if (OnEnter && IsControlFocusChange(event)) platform_qt::Guarded([&] { OnEnter(this); });
}

bool TComboBox::ListHoldsFocus() const {
    // Opening the list moves the focus into the list's own window (after the pop-up's focus-out
    // comes a second one, of reason Other): the combo keeps it all the same.
    const QWidget* list = view() ? view()->window() : nullptr;
    const QWidget* focus = QApplication::focusWidget();
    // The list counts only when it has a window of its own that is either shown or holds the focus
    // widget.
    return list && list != window() && (list->isVisible() || (focus && focus->window() == list));
}

void TComboBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    if (OnExit && IsControlFocusChange(event) && !ListHoldsFocus()) platform_qt::Guarded([&] { OnExit(this); });
}

void TComboBox::keyPressEvent(QKeyEvent* event) {
    char key = 0;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        key = 13;
    else if (event->key() == Qt::Key_Escape)
        key = 27;
    else if (event->text().size() == 1 && event->text()[0].unicode() < 128)
        key = static_cast<char>(event->text()[0].unicode());
    if (key && OnKeyPress) {
        platform_qt::Guarded([&] { OnKeyPress(this, key); });
        // A handler that sets the key to 0 swallows it, and the base class never sees it.
        if (!key) return;
        // Enter and Esc are the combo's own: they never reach the window's default buttons.
        if (key == 13 || key == 27) {
            event->accept();
            return;
        }
    }
    // Keys without a single ASCII character, such as arrows, skip the handler and keep the base
    // behaviour.
    QComboBox::keyPressEvent(event);
}
