/*
 * Shows Windows-style message boxes through a replaceable service. MessageBox and
 * MessageBoxCaption hop to the GUI thread with CallOnGui and ask the current service, which is the
 * Qt one unless another is installed. Once set, a process-wide refusal flag makes every later call
 * answer at once. RefuseMessageBoxes also calls done on each box listed in g_onScreen, and Show
 * sees the flag after exec and returns the refusal.
 */
#include "platform/qt/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <algorithm>
#include <atomic>

#include "platform/qt/guithread.h"

namespace platform_qt {
namespace {
QtMessageBoxService g_qt;
std::atomic<MessageBoxService*> g_service{&g_qt};
std::mutex g_titleLock;
std::string g_title;

std::atomic<bool> g_refused{false};
// Holds the address of each box now inside exec, so that RefuseMessageBoxes can close it.
std::vector<QMessageBox*> g_onScreen;  // GUI thread only

std::string NormaliseLineEnds(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A CR directly before an LF is dropped, so "a\r\nb" becomes "a\nb"; a lone CR is kept.
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out.push_back(s[i]);
    }
    return out;
}
}  // namespace

int QtMessageBoxService::Show(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(NormaliseLineEnds(text)));
    // The high nibble picks the icon and the low nibble the buttons: MB_YESNO | MB_ICONQUESTION
    // (0x24) gives a question icon with a Yes and a No button.
    switch (flags & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
    }
    QAbstractButton* ok = nullptr;
    QAbstractButton* cancel = nullptr;
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    switch (flags & 0x0F) {
        case MB_OKCANCEL:
            ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
            cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
            box.setEscapeButton(cancel);
            break;
        case MB_YESNO:
            yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
            no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
            break;
        case MB_YESONLY:
            yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
            box.setEscapeButton(yes);
            break;
        case MB_YESNOCANCEL:
            yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
            no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
            cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
            box.setEscapeButton(cancel);
            break;
        default:
            ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
            box.setEscapeButton(ok);
            break;
    }
    // This check falls after the buttons are built but before exec, so a refusal that is already
    // set never puts the box on the screen.
    if (g_refused) return RefusalOf(flags);
    g_onScreen.push_back(&box);
    box.exec();
    // The entry is found by address, so the one removed is this box's, whatever order nested boxes
    // close in.
    g_onScreen.erase(std::find(g_onScreen.begin(), g_onScreen.end(), &box));
    // A box closed by RefuseMessageBoxes returns from exec like any other; this second check turns
    // it into the refusal before the buttons are read.
    if (g_refused) return RefusalOf(flags);
    QAbstractButton* c = box.clickedButton();
    if (c && c == ok) return IDOK;
    if (c && c == yes) return IDYES;
    if (c && c == no) return IDNO;
    if (c && c == cancel) return IDCANCEL;
    // Without a recognised click the box counts as declined. The answer is IDCANCEL if it has
    // Cancel, IDOK for a lone OK, and otherwise IDNO (Yes/No or Yes-only).
    return cancel ? IDCANCEL : (ok ? IDOK : IDNO);
}

int ScriptedMessageBoxes::Show(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) {
    std::lock_guard<std::mutex> l(m_);
    boxes_.push_back({text, caption, flags, owner, IsGuiThread()});
    if (!answers_.empty()) {
        int a = answers_.front();
        answers_.erase(answers_.begin());
        return a;
    }
    // With no queued answer the first button's answer is given: IDYES for the Yes-first layouts,
    // IDOK for the rest.
    switch (flags & 0x0F) {
        case MB_YESNO:
        case MB_YESONLY:
        case MB_YESNOCANCEL: return IDYES;
        default: return IDOK;
    }
}
void ScriptedMessageBoxes::Answer(int code) {
    std::lock_guard<std::mutex> l(m_);
    answers_.push_back(code);
}
std::vector<ScriptedMessageBoxes::Box> ScriptedMessageBoxes::Boxes() const {
    std::lock_guard<std::mutex> l(m_);
    return boxes_;
}
void ScriptedMessageBoxes::Clear() {
    std::lock_guard<std::mutex> l(m_);
    boxes_.clear();
    answers_.clear();
}

MessageBoxService& GetMessageBoxService() { return *g_service.load(); }
MessageBoxService* SetMessageBoxService(MessageBoxService* service) {
    MessageBoxService* prev = g_service.exchange(service ? service : &g_qt);
    // Null comes back when the Qt service was in place, so passing the returned value back in
    // restores the previous service.
    return prev == &g_qt ? nullptr : prev;
}

void SetApplicationTitle(const std::string& title) {
    std::lock_guard<std::mutex> l(g_titleLock);
    g_title = title;
}
std::string ApplicationTitle() {
    std::lock_guard<std::mutex> l(g_titleLock);
    return g_title;
}

int MessageBoxCaption(const std::string& text, const std::string& caption, unsigned flags, QWidget* owner) {
    // The flag is checked before the hop so that no worker waits on the loop once refusals have
    // begun. It is checked again inside because it may be set while the call is queued.
    if (g_refused) return RefusalOf(flags);
    int result = IDCANCEL;
    CallOnGui([&] { result = g_refused ? RefusalOf(flags) : GetMessageBoxService().Show(owner, text, caption, flags); });
    return result;
}

int MessageBox(const std::string& text, unsigned flags, QWidget* owner) {
    return MessageBoxCaption(text, ApplicationTitle(), flags, owner);
}

void ShowException(const std::string& message) { MessageBox(message, MB_OK | MB_ICONERROR); }

void RefuseMessageBoxes() {
    g_refused = true;
    // Each box leaves its own loop and then gives the refusal (see QtMessageBoxService::Show).
    for (QMessageBox* box : g_onScreen) box->done(0);
}

bool MessageBoxesRefused() { return g_refused; }

int RefusalOf(unsigned flags) { return (flags & 0x0F) == MB_YESNO ? IDNO : IDCANCEL; }

bool MessageBoxOnScreen() { return !g_onScreen.empty(); }

}  // namespace platform_qt
