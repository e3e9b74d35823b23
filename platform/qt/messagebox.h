#pragma once
// Message boxes with the application title as caption, Windows-style flags and return codes.
// A box asked for on a worker thread is shown on the GUI thread and its answer handed back.
#include <string>
#include <vector>
#include <mutex>

class QWidget;

namespace platform_qt {

// Buttons
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
// A single "Да" button (the class library's message dialog with only its Yes button).
constexpr unsigned MB_YESONLY = 0x7;
// Icons
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
// Answers
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Runs on the GUI thread. `owner` may be null.
    virtual int Show(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) = 0;
};

// The Qt implementation (QMessageBox).
class QtMessageBoxService : public MessageBoxService {
public:
    int Show(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) override;
};

// A scripted service for tests: records every box and answers from a queue (IDOK, or the first
// button's answer, when the queue is empty).
class ScriptedMessageBoxes : public MessageBoxService {
public:
    struct Box {
        std::string text, caption;
        unsigned flags;
        QWidget* owner;
        bool onGuiThread;
    };
    int Show(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) override;
    void Answer(int code);
    std::vector<Box> Boxes() const;
    void Clear();

private:
    mutable std::mutex m_;
    std::vector<Box> boxes_;
    std::vector<int> answers_;
};

MessageBoxService& GetMessageBoxService();
// Installs a service (not owned); nullptr restores the Qt one. Returns the previous one.
MessageBoxService* SetMessageBoxService(MessageBoxService* service);

// The application title: the caption of every box.
void SetApplicationTitle(const std::string& title);
std::string ApplicationTitle();

// Shows a box with the application title as caption; from any thread.
int MessageBox(const std::string& text, unsigned flags, QWidget* owner = nullptr);

// Shows a box with its own caption; from any thread.
int MessageBoxCaption(const std::string& text, const std::string& caption, unsigned flags, QWidget* owner = nullptr);

// The application's standard error display: the message, the title, the error icon.
void ShowException(const std::string& message);

// The program is ending: from now on every box answers at once with its refusal, without being
// shown, and every box on the screen now closes with that answer. The refusal is "Нет" for a
// Yes/No question and Cancel for any other box: an ending program never agrees to anything.
// GUI thread.
void RefuseMessageBoxes();
bool MessageBoxesRefused();
// The answer a refused box gives.
int RefusalOf(unsigned flags);
// True while a box of the Qt service is on the screen (GUI thread).
bool MessageBoxOnScreen();

}  // namespace platform_qt
