#pragma once
// A one-line edit in the manner of the class library: code writes are silent, a paste keeps only
// its first line, and the "exit" event runs when the focus moves to another control of the window
// (not when the window merely loses the focus, as it does while a message box is up). A check run
// from the exit event may show its message and take the focus back without running again.
#include <QLineEdit>
#include <functional>
#include <string>

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    TEdit(QWidget* parent, const char* name, bool readOnly = false);

    std::string Text() const { return text().toStdString(); }
    // A code write: no change or exit event.
    void SetText(const std::string& text);

    // The exit event; the handler gets this edit as Sender.
    std::function<void(QObject* Sender)> OnExit;

    // Shows `message` (error icon, application title), clears the text and gives the focus back.
    // Meant for exit checks: the exit that the message box and the refocusing cause is not
    // reported again.
    void Reject(const std::string& message);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool inExit_ = false;
};

// Keeps only the first line of whatever the user types or pastes into `edit`.
void KeepFirstLine(QLineEdit* edit);
// The text up to its first line break.
std::string FirstLine(const std::string& text);
