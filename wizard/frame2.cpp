/*
 * Implements the wizard page base and the shared page list. Each TFrame2 builds a title header and
 * a help memo side by side in a splitter, over a row of about, back, next and cancel buttons, and
 * adds itself to the global PageList, whose order is the order back and next walk. The first page
 * made also opens the shared IniFile; AfterConstruction then runs the page's LoadSettings, and
 * SaveAllPages runs every page's SaveSettings before writing the file once. A splitter move on one
 * page is copied to every other page. PageList and IniFile are created on demand and freed by
 * ResetPageFramework.
 */
#include "wizard/frame2.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <cerrno>
#include <cstring>

#include "platform/filereplacement.h"
#include "platform/qt/guithread.h"
#include "wizard/trace/tracelog.h"

// Index 0 is the first page; null until a page or AddPage/InsertPage creates it.
std::vector<PageEntry>* PageList = nullptr;
// Opened under the settings file name current when the first TFrame2 is built, so
// SetSettingsFileName has to run before that.
platform::IniFile* IniFile = nullptr;

namespace {
// Used until SetSettingsFileName replaces it.
std::string g_settingsFileName = "TLVerify.INI";
QWidget* g_mainForm = nullptr;
std::function<void()> g_showAbout;

// Puts a page into its parent's client area (all pages share one cell; one is visible).
void AlignClient(TFrame2* page) {
    QWidget* parent = page->parentWidget();
    if (!parent) return;
    // Every page lands in cell (0,0) of one grid layout on its parent, stacked on the others;
    // whichever page is visible is the one seen.
    auto* grid = qobject_cast<QGridLayout*>(parent->layout());
    if (!grid) {
        grid = new QGridLayout(parent);
        grid->setContentsMargins(0, 0, 0, 0);
    }
    // A page already in the layout is not added a second time.
    if (grid->indexOf(page) < 0) grid->addWidget(page, 0, 0);
}
}  // namespace

std::string SettingsFileNameFor(const std::string& programPath) {
    std::string base = programPath;
    // A trailing ".exe" in any letter case is replaced: "prog.Exe" gives "prog.INI", and "prog"
    // gives "prog.INI" as well.
    if (base.size() >= 4) {
        std::string tail = base.substr(base.size() - 4);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".exe") base.resize(base.size() - 4);
    }
    return base + ".INI";
}

void SetSettingsFileName(const std::string& fileName) { g_settingsFileName = fileName; }
std::string SettingsFileName() { return g_settingsFileName; }
void SetMainForm(QWidget* form) { g_mainForm = form; }
QWidget* MainForm() { return g_mainForm; }
void SetAboutBox(std::function<void()> show) { g_showAbout = std::move(show); }

TFrame2::TFrame2(QWidget* mainForm, const std::string& name) : QWidget(mainForm), name_(name) {
    setObjectName(QString::fromStdString(name));
    // A page starts hidden; ShowNeighbourPage or the caller shows it.
    setVisible(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    Panel11 = new QWidget(Splitter1);
    auto* left = new QVBoxLayout(Panel11);
    left->setContentsMargins(0, 0, 0, 0);
    Panel12 = new QWidget(Panel11);
    // The header has a fixed height, with the narrow fixed-width Panel1 indenting the title.
    Panel12->setFixedHeight(105);
    auto* head = new QHBoxLayout(Panel12);
    head->setContentsMargins(0, 0, 8, 0);
    Panel1 = new QWidget(Panel12);
    Panel1->setFixedWidth(17);
    Label1 = new QLabel(Panel12);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont f = Label1->font();
    f.setBold(true);
    f.setPixelSize(20);
    Label1->setFont(f);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    head->addWidget(Panel1);
    head->addWidget(Label1, 1);
    Panel13 = new QWidget(Panel11);
    Panel13->setObjectName(QStringLiteral("Panel13"));
    left->addWidget(Panel12);
    left->addWidget(Panel13, 1);
    // The help memo is the splitter's right-hand pane, in tooltip colours.
    Memo1 = new QPlainTextEdit(Splitter1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = Memo1->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::Text, pal.color(QPalette::ToolTipText));
    Memo1->setPalette(pal);
    Splitter1->addWidget(Panel11);
    Splitter1->addWidget(Memo1);
    // Extra width on resize goes to the left panel, so the memo keeps its width.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    // Starting sizes only; ApplyMemoWidth replaces them each time the page is shown.
    Splitter1->setSizes({480, 200});

    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    Panel2 = new QFrame(this);
    Panel2->setFixedHeight(60);
    auto* buttons = new QHBoxLayout(Panel2);
    BitBtn4 = new QPushButton(QStringLiteral("О программе"), Panel2);
    BitBtn1 = new QPushButton(QStringLiteral("< Назад"), Panel2);
    BitBtn2 = new QPushButton(QStringLiteral("Далее >"), Panel2);
    BitBtn3 = new QPushButton(QStringLiteral("Отмена"), Panel2);
    BitBtn4->setObjectName(QStringLiteral("BitBtn4"));
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    buttons->addWidget(BitBtn4);
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addSpacing(16);
    buttons->addWidget(BitBtn3);

    outer->addWidget(Splitter1, 1);
    outer->addWidget(Bevel1);
    outer->addWidget(Panel2);

    // The default handlers call the virtual click methods. wire keeps the address of each
    // std::function member and reads it at every click, so a handler assigned later replaces the
    // default.
    BitBtn1OnClick = [this](QObject* s) { BitBtn1Click(s); };
    BitBtn2OnClick = [this](QObject* s) { BitBtn2Click(s); };
    BitBtn3OnClick = [this](QObject* s) { BitBtn3Click(s); };
    BitBtn4OnClick = [this](QObject* s) { BitBtn4Click(s); };
    auto wire = [](QPushButton* b, std::function<void(QObject*)>* handler) {
        QObject::connect(b, &QPushButton::clicked, b, [b, handler](bool) {
            platform_qt::Guarded([&] {
                // An empty handler makes the click do nothing.
                if (*handler) (*handler)(b);
            });
        });
    };
    wire(BitBtn1, &BitBtn1OnClick);
    wire(BitBtn2, &BitBtn2OnClick);
    wire(BitBtn3, &BitBtn3OnClick);
    wire(BitBtn4, &BitBtn4OnClick);
    QObject::connect(Splitter1, &QSplitter::splitterMoved, this, [this](int, int) { platform_qt::Guarded([&] { Splitter1Moved(Splitter1); }); });

    if (!PageList) PageList = new std::vector<PageEntry>();
    // Pages join the list in the order they are built unless InsertPage or RemovePage changes it;
    // AddPage ignores a page already listed.
    AddPage(this);
    if (!IniFile) {
        // Only the first page opens the file; later pages share it.
        IniFile = new platform::IniFile(g_settingsFileName);
        // The pages run with what could be read; no save writes the file back.
        if (!IniFile->ReadWhole()) LogLine(true, "Файл настроек прочитан не целиком: ", g_settingsFileName);
    }
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

TFrame2::~TFrame2() {
    // A destroyed page leaves the list, so PageAt never returns it; after ResetPageFramework there
    // is no list to leave.
    if (PageList) RemovePage(this);
}

// A separate step because a virtual call made inside the TFrame2 constructor reaches only this
// base version; it reads the shared IniFile under the page's name, which the constructor has
// already opened.
void TFrame2::AfterConstruction() { LoadSettings(*IniFile, name_); }

// The base pages keep no settings; derived pages override both.
void TFrame2::LoadSettings(platform::IniFile&, const std::string&) {}
void TFrame2::SaveSettings(platform::IniFile&, const std::string&) {}

// Back and Next move to the previous or next page in PageList.
void TFrame2::BitBtn1Click(QObject*) { ShowNeighbourPage(this, false); }
void TFrame2::BitBtn2Click(QObject*) { ShowNeighbourPage(this, true); }
void TFrame2::BitBtn3Click(QObject*) {
    // Cancel closes the main form when one has been set.
    if (g_mainForm) g_mainForm->close();
}
void TFrame2::BitBtn4Click(QObject*) {
    if (g_showAbout) g_showAbout();
}

int TFrame2::MemoWidth() const {
    QList<int> sizes = Splitter1->sizes();
    // While the page is visible the splitter's real memo size is returned; a hidden page, or a
    // memo pane of size 0, reports the stored memoWidth_.
    return isVisible() && sizes.size() > 1 && sizes[1] > 0 ? sizes[1] : memoWidth_;
}

void TFrame2::SetMemoWidth(int width) {
    memoWidth_ = width;
    ApplyMemoWidth();
}

void TFrame2::ApplyMemoWidth() {
    int total = Splitter1->width();
    // When the splitter is no wider than the memo (before its first layout, say), a total of memo
    // + 480 is asked for: memoWidth_ 200 on a 150-wide splitter asks for 480 and 200, which the
    // splitter then scales to its real width; on a 900-wide splitter it asks for 700 and 200.
    if (total <= memoWidth_) total = memoWidth_ + 480;
    Splitter1->setSizes({total - memoWidth_, memoWidth_});
}

void TFrame2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A hidden page's splitter may have had a stale width when SetMemoWidth ran; applying again at
    // show uses the width it has now.
    ApplyMemoWidth();
}

void TFrame2::Splitter1Moved(QObject*) {
    QList<int> sizes = Splitter1->sizes();
    // A memo size of 0 leaves the stored width as it was.
    if (sizes.size() > 1 && sizes[1] > 0) memoWidth_ = sizes[1];
    int w = memoWidth_;
    if (!PageList) return;
    for (auto& e : *PageList)
        if (auto* p = dynamic_cast<TFrame2*>(e.Object); p && p != this) p->SetMemoWidth(w);
}

void TFrame2::SetTitle(const std::string& title) { Label1->setText(QString::fromStdString(title)); }

void TFrame2::SetHelpText(const std::vector<std::string>& lines) {
    QStringList l;
    for (auto& s : lines) l << QString::fromStdString(s);
    // Lines are joined with line breaks; the memo wraps them to its width.
    Memo1->setPlainText(l.join(QLatin1Char('\n')));
}

// Null for an index outside the list or for an entry that is not a TFrame2.
TFrame2* PageAt(int index) {
    if (!PageList || index < 0 || index >= static_cast<int>(PageList->size())) return nullptr;
    return dynamic_cast<TFrame2*>((*PageList)[static_cast<size_t>(index)].Object);
}

int PageIndex(const TFrame2* page) {
    if (!PageList) return -1;
    for (size_t i = 0; i < PageList->size(); ++i)
        if ((*PageList)[i].Object == page) return static_cast<int>(i);
    return -1;
}

void AddPage(TFrame2* page) {
    if (!PageList) PageList = new std::vector<PageEntry>();
    // A page already listed is left where it is.
    if (PageIndex(page) >= 0) return;
    PageList->push_back({page->Name(), page});
    AlignClient(page);
}

void InsertPage(int index, TFrame2* page) {
    if (!PageList) PageList = new std::vector<PageEntry>();
    if (PageIndex(page) >= 0) return;
    // The index is clamped: -3 inserts at the front, and 10 in a list of 4 appends at index 4.
    if (index < 0) index = 0;
    if (index > static_cast<int>(PageList->size())) index = static_cast<int>(PageList->size());
    PageList->insert(PageList->begin() + index, {page->Name(), page});
    AlignClient(page);
}

int RemovePage(TFrame2* page) {
    int i = PageIndex(page);
    // Returns the index the page had, or -1 when it is not listed or there is no list, in which
    // case nothing is erased.
    if (i >= 0) PageList->erase(PageList->begin() + i);
    return i;
}

namespace {
// Why a settings file that could not be read is not written back.
std::string UnreadText(int error) {
    // EACCES and EPERM share the permission wording; any other code is shown with its number and
    // the system's text for it.
    switch (error) {
        case EACCES:
        case EPERM: return "Файл не удалось прочитать (нет разрешения на чтение); он оставлен без изменений.";
        case EIO: return "Файл не удалось прочитать целиком (ошибка ввода-вывода); он оставлен без изменений.";
        default:
            return "Файл не удалось прочитать целиком (системная ошибка " + std::to_string(error) + ", " +
                   std::strerror(error) + "); он оставлен без изменений.";
    }
}
}  // namespace

std::string SettingsReadRefusal() {
    if (!IniFile) return "";
    const std::string told = "Настройки не прочитаны из файла\n" + IniFile->FileName() + "\n";
    // A folder, a FIFO, a device or a link loop under the file's name: the save gives the same
    // reason.
    if (IniFile->NotARegularFile()) return told + platform::FileFailureReason(EISDIR);
    const int error = IniFile->ReadError();
    // A permission failure on reading is reported at once.
    if (error == EACCES || error == EPERM) return told + UnreadText(error);
    // A file that is not there yet and that the save could not make (a link into a missing folder,
    // a folder that takes no new file): the save would tell the same reason.
    if (IniFile->ReadWhole())
        if (const int refusal = platform::CreationRefusal(IniFile->FileName()))
            return "Настройки не удастся сохранить в файл\n" + IniFile->FileName() + "\n" + platform::FileFailureReason(refusal);
    // Empty when nothing about the settings file needs telling.
    return "";
}

// True with nothing written when there is no page list or no settings file. Each page first writes
// its values into the shared IniFile in page order, then UpdateFile writes the file once.
bool SaveAllPages(std::string* failure) {
    if (!PageList || !IniFile) return true;
    for (size_t i = 0; i < PageList->size(); ++i)
        if (auto* p = PageAt(static_cast<int>(i))) p->SaveSettings(*IniFile, p->Name());
    int error = 0;
    if (IniFile->UpdateFile(&error)) return true;
    if (failure) {
        // A file that was read whole gets the plain reason for the write error; one that was not
        // gets the wording that it was left unchanged.
        const std::string reason = IniFile->ReadWhole() ? platform::FileFailureReason(error) : UnreadText(error);
        *failure = "Настройки не сохранены в файл\n" + IniFile->FileName() + "\n" + reason;
    }
    return false;
}

TFrame2* ShowNeighbourPage(TFrame2* page, bool forward) {
    // An unlisted page yields null and nothing changes.
    int i = PageIndex(page);
    if (i < 0) return nullptr;
    // Past either end PageAt gives null, so Back on the first page or Next on the last keeps the
    // current page shown.
    TFrame2* target = PageAt(forward ? i + 1 : i - 1);
    if (target) {
        // The current page is hidden before the target is shown, so the two never show at once.
        page->hide();
        target->show();
    }
    return target;
}

// Frees both globals without touching any page; pages destroyed later find no list and skip
// removal, and the next TFrame2 built starts a new list and opens the settings file again.
void ResetPageFramework() {
    delete PageList;
    PageList = nullptr;
    delete IniFile;
    IniFile = nullptr;
}
