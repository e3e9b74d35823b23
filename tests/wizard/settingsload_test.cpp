// The settings file as the wizard starts on it and as the window saves it again: what the pages
// show of it, and which of its lines a save with nothing changed by the technician leaves alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <optional>

#include "formfixture.h"
#include "platform/codepage.h"
#include "tests/platform/filefixtures.h"
#include "tests/platform/otherprocess.h"
#include "wizard/controls/combobox.h"
#include "wizard/controls/edit.h"
#include "wizard/pages/compage.h"
#include "wizard/pages/headerpage.h"
#include "wizard/pages/reportpage.h"

namespace {

struct SettingsLoad : FormFixture {
    std::string ini() const { return dir / "TLVerify.INI"; }
    // The shipped settings with one line's text put in place of another's.
    std::string ShippedWith(const std::string& from, const std::string& to) const {
        std::string s = shipped;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    }
    // The wizard starting on a settings file that holds `content`, its window shown on `page`.
    void StartOn(const std::string& content, TFrame2* (*page)(TForm1*)) {
        ResetPageFramework();
        WriteFile(ini(), content);
        StartAgain(page);
    }
    void StartAgain(TFrame2* (*page)(TForm1*)) {
        ResetPageFramework();
        SetSettingsFileName(ini());
        prevBoxes = platform_qt::SetMessageBoxService(&boxes);
        form = new TForm1();
        form->FormCreate(form);
        PageList->clear();
        AddPage(page(form));
        Show(page(form));
        form->show();
        QApplication::processEvents();
    }
    // Keys as the window system hands them to the window, into a field that takes the focus.
    void Type(QWidget* field, const std::string& keys) {
        field->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        QTest::keyClick(form->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        for (char key : keys) QTest::keyClick(form->windowHandle(), key);
    }
    void Close() {
        form->close();
        QApplication::processEvents();
    }
    void TearDown() override {
        // Only the file itself: never what a link under its name points to.
        struct stat st {};
        if (::lstat(ini().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(ini().c_str(), 0644);
        FormFixture::TearDown();
    }
};

TFrame2* ComPage(TForm1* f) { return f->Frame81; }
TFrame2* HeaderPage(TForm1* f) { return f->Frame121; }
TFrame2* ReportPage(TForm1* f) { return f->Frame131; }

}  // namespace

// An editor saved the settings file with a byte-order mark right before its first section: the
// COM page shows that section's port, and the file is saved again as it was (one [COM], the mark
// kept) when the technician changed nothing.
TEST_F(SettingsLoad, AByteOrderMarkBeforeTheFirstSectionHidesNothing) {
    const std::string withPort3 = ShippedWith("ComNumber=1\r\n", "ComNumber=3\r\n");
    const std::string file = "\xEF\xBB\xBF" + withPort3.substr(withPort3.find("[COM]\r\n"));
    ASSERT_NO_FATAL_FAILURE(StartOn(file, ComPage));
    EXPECT_EQ(form->Frame81->ComboBox1->Text(), "3");
    Close();
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(ini()), file);
    ASSERT_NO_FATAL_FAILURE(StartAgain(ComPage));
    EXPECT_EQ(form->Frame81->ComboBox1->Text(), "3");
}

// Lines whose values nobody changed stay as the file holds them, while the technician changes
// another value on the same page: a value longer than its field takes, a value with a NUL byte,
// and the file's last line without a line end.
TEST_F(SettingsLoad, ValuesNobodyChangedStayAsTheFileHoldsThem) {
    const std::string owner = "Prinadlejit=" + std::string(40000, 'x') + "-end\r\n";
    const std::string temperature = std::string("Temperatura=2\0" "1", 15) + "\r\n";
    std::string file = ShippedWith("Prinadlejit=\r\n", owner);
    file.replace(file.find("Temperatura=\r\n"), 14, temperature);
    ASSERT_EQ(file.substr(file.size() - 2), "\r\n");
    file.resize(file.size() - 2);
    ASSERT_NO_FATAL_FAILURE(StartOn(file, HeaderPage));
    Type(form->Frame121->Edit3, "99");
    ASSERT_EQ(form->Frame121->Edit3->Text(), "99");
    Close();
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    std::string expected = file;
    expected.replace(expected.find("Davlenie=\r\n"), 11, "Davlenie=99\r\n");
    EXPECT_EQ(ReadFile(ini()), expected);
}

// The report page shows a stored protocol number in the field's form ("+5" as 5), and a save keeps
// the file's spelling while nobody changes the number: a settings file without write permission
// then tells no failed save. A number the technician types is saved.
TEST_F(SettingsLoad, AProtocolNumberNobodyChangedIsNotWrittenBack) {
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {{"+5", "5"}, {"007", "7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string file = ShippedWith("ProtocolNumber=\r\n", std::string("ProtocolNumber=") + c.stored + "\r\n");
        ASSERT_NO_FATAL_FAILURE(StartOn(file, ReportPage));
        EXPECT_EQ(form->Frame131->Edit6->Text(), c.shown);
        ASSERT_EQ(::chmod(ini().c_str(), 0444), 0);
        Close();
        EXPECT_EQ(Texts(), std::vector<std::string>{});
        EXPECT_EQ(ReadFile(ini()), file);
        ASSERT_EQ(::chmod(ini().c_str(), 0644), 0);

        ASSERT_NO_FATAL_FAILURE(StartAgain(ReportPage));
        Type(form->Frame131->Edit6, "12");
        Close();
        EXPECT_EQ(Texts(), std::vector<std::string>{});
        EXPECT_EQ(ReadFile(ini()), ShippedWith("ProtocolNumber=\r\n", "ProtocolNumber=12\r\n"));
        TearDown();
        boxes.Clear();
    }
}

// A settings file the wizard cannot read, or cannot make, is told as the wizard starts, once, with
// the reason the failed save then tells again, and what stands under the name is kept: a file the
// wizard may not read, a folder, a FIFO (never waited for), a device, a link that leads round in a
// loop; a link into a missing folder, a missing file in a folder where the wizard may make no file.
// A missing file, or a link to a file not made yet, is told nothing: the save makes it.
TEST_F(SettingsLoad, ASettingsFileThatCannotBeReadIsToldAtTheStart) {
    const std::string notRead = "Настройки не прочитаны из файла";
    const std::string notMade = "Настройки не удастся сохранить в файл";
    const std::string noPermission = "Файл не удалось прочитать (нет разрешения на чтение); он оставлен без изменений.";
    const std::string notAFile = "На месте файла находится не обычный файл.";
    const std::string noFolder = "Нет такого файла или каталога.";
    const std::string noWrite = "Отказано в доступе (нет разрешения на запись).";
    struct Case {
        const char* name;
        std::string start;        // the first line of what is told at the start, "" when nothing is
        std::string startReason;
        std::string saveReason;   // "" when the save succeeds
    } cases[] = {
        {"no read permission", notRead, noPermission, noPermission},
        {"a folder", notRead, notAFile, notAFile},
        {"a FIFO", notRead, notAFile, notAFile},
        // A device takes what is written to it.
        {"a link to /dev/null", notRead, notAFile, ""},
        {"a link to itself", notRead, notAFile, notAFile},
        {"a link into a missing folder", notMade, noFolder, noFolder},
        {"missing, in a folder that takes no file", notMade, noWrite, noWrite},
        {"a link to a file not made yet", "", "", ""},
        {"missing", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string made = dir / "made.INI";
        if (name == "no read permission") {
            WriteFile(ini(), shipped);
            ASSERT_EQ(::chmod(ini().c_str(), 0000), 0);
        } else if (name == "a folder") {
            ASSERT_EQ(::mkdir(ini().c_str(), 0755), 0);
        } else if (name == "a FIFO") {
            ASSERT_EQ(::mkfifo(ini().c_str(), 0644), 0);
        } else if (name == "a link to /dev/null") {
            ASSERT_EQ(::symlink("/dev/null", ini().c_str()), 0);
        } else if (name == "a link to itself") {
            ASSERT_EQ(::symlink("TLVerify.INI", ini().c_str()), 0);
        } else if (name == "a link into a missing folder") {
            ASSERT_EQ(::symlink((dir / "gone/TLVerify.INI").c_str(), ini().c_str()), 0);
        } else if (name == "a link to a file not made yet") {
            ASSERT_EQ(::symlink("made.INI", ini().c_str()), 0);
        }
        const bool readOnlyFolder = name == "missing, in a folder that takes no file";
        ASSERT_EQ(::chmod(dir.path.c_str(), readOnlyFolder ? 0555 : 0777), 0);
        std::vector<std::string> told;
        if (!c.start.empty()) told.push_back(c.start + "\n" + ini() + "\n" + c.startReason);
        {
            // The wizard reads and saves its settings on this thread.
            std::optional<testsupport::AsNobody> unprivileged;
            if (name == "no read permission" || readOnlyFolder) unprivileged.emplace();
            if (name == "no read permission") {
                const int fd = ::open(ini().c_str(), O_RDONLY);
                if (fd >= 0) ::close(fd);
                ASSERT_LT(fd, 0) << "the settings file can be read";
            }
            ASSERT_NO_FATAL_FAILURE(StartAgain(HeaderPage));
            ASSERT_EQ(Texts(), told);
            if (!told.empty()) {
                EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, platform_qt::MB_ICONERROR);
            }
            Close();
        }
        if (!c.saveReason.empty()) told.push_back("Настройки не сохранены в файл\n" + ini() + "\n" + c.saveReason);
        EXPECT_EQ(Texts(), told);
        ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
        struct stat st {};
        if (readOnlyFolder) {
            EXPECT_NE(::lstat(ini().c_str(), &st), 0);
            EXPECT_EQ(FileNames(dir.path), std::vector<std::string>{});
            TearDown();
            boxes.Clear();
            continue;
        }
        ASSERT_EQ(::lstat(ini().c_str(), &st), 0);
        if (name == "no read permission") {
            ASSERT_EQ(::chmod(ini().c_str(), 0644), 0);
            EXPECT_EQ(ReadFile(ini()), shipped);
        } else if (name == "a folder") {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else if (name == "a FIFO") {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else if (name == "a link to /dev/null" || name == "a link to itself" || name == "a link into a missing folder") {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(FileNames(dir.path), std::vector<std::string>{"TLVerify.INI"});
        } else if (name == "a link to a file not made yet") {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_NE(ReadFile(made).find("[ReportHeader]"), std::string::npos);
        } else {
            EXPECT_NE(ReadFile(ini()).find("[ReportHeader]"), std::string::npos);
        }
        std::filesystem::remove_all(ini());
        std::filesystem::remove(made);
        TearDown();
        boxes.Clear();
    }
}
