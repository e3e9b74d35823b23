#pragma once
// The base of every wizard page: title, help text, the four buttons, its place in the page list
// and its part of the settings file.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/inifile.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QFrame;

class TFrame2 : public QWidget {
    Q_OBJECT
public:
    // `name` is the page's component name: its text in the page list and the section argument
    // of LoadSettings/SaveSettings. The page is created hidden, with the main form as parent.
    TFrame2(QWidget* mainForm, const std::string& name);
    ~TFrame2() override;

    const std::string& Name() const { return name_; }

    // Runs after the whole construction (derived pages included): loads the page's settings.
    void AfterConstruction();

    virtual void LoadSettings(platform::IniFile& file, const std::string& section);
    virtual void SaveSettings(platform::IniFile& file, const std::string& section);

    // The default handlers of the buttons and the splitter.
    virtual void BitBtn1Click(QObject* Sender);  // "< Назад"
    virtual void BitBtn2Click(QObject* Sender);  // "Далее >"
    virtual void BitBtn3Click(QObject* Sender);  // "Отмена"
    virtual void BitBtn4Click(QObject* Sender);  // "О программе"
    void Splitter1Moved(QObject* Sender);

    // The buttons' click handlers; the main form may replace a page's handler.
    std::function<void(QObject*)> BitBtn1OnClick, BitBtn2OnClick, BitBtn3OnClick, BitBtn4OnClick;

    // The help memo's width.
    int MemoWidth() const;
    void SetMemoWidth(int width);
    void SetHelpText(const std::vector<std::string>& lines);
    // The page title in Label1.
    void SetTitle(const std::string& title);

    // Components
    QFrame* Panel2;
    QPushButton* BitBtn4;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;
    QFrame* Bevel1;
    QSplitter* Splitter1;  // holds Panel11 and Memo1
    QWidget* Panel11;
    QWidget* Panel12;
    QWidget* Panel1;
    QLabel* Label1;  // page title
    QWidget* Panel13;  // page body
    QPlainTextEdit* Memo1;  // help text

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplyMemoWidth();
    std::string name_;
    int memoWidth_ = 200;
};

struct PageEntry {
    std::string Name;
    QWidget* Object;
};

// The pages in wizard order (created by the first page constructed).
extern std::vector<PageEntry>* PageList;
// The settings file (opened by the first page constructed).
extern platform::IniFile* IniFile;

// The settings file name for a program path: the path with a final ".exe" removed, then ".INI".
std::string SettingsFileNameFor(const std::string& programPath);
// The file the first page opens (set by the program's start-up or by a test before the pages exist).
void SetSettingsFileName(const std::string& fileName);
std::string SettingsFileName();

// The main window, parent of every page and closed by "Отмена".
void SetMainForm(QWidget* form);
QWidget* MainForm();
// The About box that "О программе" shows.
void SetAboutBox(std::function<void()> show);

TFrame2* PageAt(int index);
int PageIndex(const TFrame2* page);
void AddPage(TFrame2* page);
void InsertPage(int index, TFrame2* page);
int RemovePage(TFrame2* page);
// Every listed page writes its settings, then the settings file is saved. False when the file
// could not be saved; `failure` then receives the message for the technician (path and reason).
bool SaveAllPages(std::string* failure = nullptr);
TFrame2* ShowNeighbourPage(TFrame2* page, bool forward);
// The message for the technician as the wizard starts, with the path and the reason a save would
// tell: when the settings file may not be read (no read permission, or a folder, a FIFO, a device
// or a link loop under its name), or is not there and could not be made (a link into a missing
// folder, a folder where no file may be made); "" when it was read, could be read in part, or is
// missing and the save can make it.
std::string SettingsReadRefusal();

// Forgets the page list and the settings file (the program's end, and tests).
void ResetPageFramework();

// Owns a class-library object for the length of a block.
template <typename T>
using APtr = std::unique_ptr<T>;

// Builds a page in two steps: construction, then its settings.
template <typename Page, typename... Args>
Page* CreatePage(QWidget* mainForm, const std::string& name, Args&&... args) {
    Page* page = new Page(mainForm, name, std::forward<Args>(args)...);
    page->AfterConstruction();
    return page;
}
