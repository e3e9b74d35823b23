#pragma once
// A combo box in the manner of the class library: a drop-down list or an editable combo whose
// change event fires only for a change the user makes (never for a code write), whose index reads
// -1 when nothing valid is selected, with enter, exit and key-press events.
#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

class TComboBox : public QComboBox {
    Q_OBJECT
public:
    enum Style { DropDown, DropDownList };  // editable / list only
    TComboBox(QWidget* parent, const char* name, Style style, const std::vector<std::string>& items);

    // The selected index; -1 when none. A write outside the items selects nothing. Silent.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // The shown text; a write selects the matching item of a list (none when there is none). Silent.
    std::string Text() const;
    void SetText(const std::string& text);

    std::function<void(QObject* Sender)> OnChange, OnEnter, OnExit;
    // Key is the character typed (13 Enter, 27 Esc); the handler may set it to 0 to swallow it.
    std::function<void(QObject* Sender, char& Key)> OnKeyPress;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The combo's own list is open or has the focus: a focus change there is no exit.
    bool ListHoldsFocus() const;
};

// True for the focus changes the class library reports as enter or exit: the focus moving between
// controls, not the window being deactivated or a pop-up opening.
bool IsControlFocusChange(const QFocusEvent* event);
