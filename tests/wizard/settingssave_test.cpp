// The pages' settings as the window goes: saved onto the file as it is on disk then, a failed save
// told once in a box, a file read only in part never written back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <functional>

#include "formfixture.h"
#include "platform/codepage.h"
#include "platform/inifile.h"
#include "tests/measurement/testutil.h"
#include "tests/platform/filefixtures.h"
#include "tests/platform/otherprocess.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/pages/headerpage.h"

namespace {

// True when a line of the trace holds the text (sent in Windows-1251).
bool Traced(const mtest::TraceLines& trace, const std::string& text) {
    for (const auto& l : trace.lines)
        if (l.find(platform::Utf8ToCp1251(text)) != std::string::npos) return true;
    return false;
}

// A reading that breaks off halfway through the file, handing over what came before.
platform::FileRead BreaksOffHalfway(const std::string& path, std::string* data) {
    const platform::FileRead read = platform::ReadRegularFile(path, data);
    if (read != platform::FileRead::Read) return read;
    data->resize(data->size() / 2);
    return platform::FileRead::Failed;
}

struct SettingsSave : FormFixture {
    std::string ini() const { return dir / "TLVerify.INI"; }
    // The header page alone on view in the shown window (`extra` put before the shipped settings),
    // a cell of its equipment grid changed.
    void OpenOnTheHeaderPage(const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(Open(extra));
        PageList->clear();
        AddPage(form->Frame121);
        Show(form->Frame121);
        form->show();
        QApplication::processEvents();
        form->Frame121->StringGrid1->SetCell(1, 2, "Мегаомметр МОИ-42");
    }
    void TearDown() override {
        platform::SetIniFileReader(nullptr);
        ::chmod(ini().c_str(), 0644);
        FormFixture::TearDown();
    }
};

}  // namespace

TEST_F(SettingsSave, KeysAndSectionsAnotherProgramWroteMeanwhileStay) {
    ASSERT_NO_FATAL_FAILURE(OpenOnTheHeaderPage());
    // A laboratory's tool edits the file while the wizard runs: a key no page writes, a key of a
    // page's section that no page writes, a key the page writes, a section of its own.
    std::string edited = ReadFile(ini());
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = edited.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        edited.replace(at, from.size(), to);
    };
    replace("ProvalPerenaprStartWait=20000\r\n", "ProvalPerenaprStartWait=30000\r\n");
    replace("[ReportHeader]\r\n", "[ReportHeader]\r\nPoveritel=Ivanov\r\n");
    replace("2_1=" + platform::Utf8ToCp1251("Мегаомметр") + "\r\n", "2_1=by hand\r\n");
    edited += "\r\n[U4_15]\r\nU_A=57.735\r\n";
    WriteFile(ini(), edited);

    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    platform::IniFile saved(ini());
    EXPECT_EQ(saved.ReadString("AutoStage", "ProvalPerenaprStartWait", ""), "30000");
    EXPECT_EQ(saved.ReadString("ReportHeader", "Poveritel", ""), "Ivanov");
    EXPECT_EQ(saved.ReadString("U4_15", "U_A", ""), "57.735");
    EXPECT_EQ(saved.ReadString("ReportHeader_SredstvoPoverki", "2_1", ""), "Мегаомметр МОИ-42");
    EXPECT_EQ(saved.ReadString("ReportHeader_SredstvoPoverki", "0_1", ""), "Наименование средства поверки");
}

// Run as root too: the file's mode bits refuse the save.
TEST_F(SettingsSave, AFailedSaveIsToldOnceWithThePathAndTheReason) {
    struct Case {
        const char* name;
        std::function<void(TForm1*)> leave;
    } cases[] = {
        {"the window's close command", [](TForm1* f) { f->close(); }},
        {"Отмена", [](TForm1* f) { f->Frame121->BitBtn3->click(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mtest::TraceLines trace;
        ASSERT_NO_FATAL_FAILURE(OpenOnTheHeaderPage());
        const std::string before = ReadFile(ini());
        ASSERT_EQ(::chmod(ini().c_str(), 0444), 0);

        c.leave(form);
        QApplication::processEvents();
        EXPECT_FALSE(form->isVisible());
        const std::string told = "Настройки не сохранены в файл\n" + ini() + "\nОтказано в доступе (нет разрешения на запись).";
        ASSERT_EQ(Texts(), std::vector<std::string>{told});
        EXPECT_EQ(boxes.Boxes()[0].flags & 0xF0, platform_qt::MB_ICONERROR);
        EXPECT_TRUE(Traced(trace, told));
        EXPECT_EQ(ReadFile(ini()), before);
        // The window's other ways out come after it: nothing more is told.
        form->FormDestroy(form);
        delete form;
        form = nullptr;
        EXPECT_EQ(boxes.Boxes().size(), 1u);
        TearDown();
        boxes.Clear();
    }
}

// A reading broken off by an I/O error (at the start, or when the save reads the file again)
// leaves the file whole, what came after the break included.
TEST_F(SettingsSave, ASettingsFileReadOnlyInPartIsKeptAsItIs) {
    struct Case {
        const char* name;
        bool atStart;
    } cases[] = {{"at the start", true}, {"at the save", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mtest::TraceLines trace;
        if (c.atStart) platform::SetIniFileReader(BreaksOffHalfway);
        ASSERT_NO_FATAL_FAILURE(OpenOnTheHeaderPage());
        const std::string before = ReadFile(ini());
        // The pages run with what was read: the page's grid as the file's first half holds it.
        EXPECT_EQ(form->Frame121->StringGrid1->Cell(1, 3), "Установка для испытания электрической прочности изоляции");
        EXPECT_EQ(Traced(trace, "Файл настроек прочитан не целиком: " + ini()), c.atStart);
        platform::SetIniFileReader(c.atStart ? nullptr : BreaksOffHalfway);

        form->close();
        EXPECT_FALSE(form->isVisible());
        const std::string told = "Настройки не сохранены в файл\n" + ini() +
                                 "\nФайл не удалось прочитать целиком (ошибка ввода-вывода); он оставлен без изменений.";
        EXPECT_EQ(Texts(), std::vector<std::string>{told});
        EXPECT_TRUE(Traced(trace, told));
        EXPECT_EQ(ReadFile(ini()), before);
        TearDown();
        boxes.Clear();
    }
}

// A settings file the wizard may not read (its mode gives this user no read permission), at the
// start or by the time of the save: the save is told once with that reason, not as an I/O error,
// and the file is kept.
TEST_F(SettingsSave, ASettingsFileThatMayNotBeReadIsToldWithThatReason) {
    for (bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at the start" : "at the save");
        ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
        std::string before;
        {
            testsupport::AsNobody nobody;  // the wizard reads and saves its settings on this thread
            ASSERT_TRUE(testsupport::AsNobody::InEffect());
            if (atStart) {
                // The settings file (the shipped one, written over it by the window's fixture) has
                // no read permission for the wizard.
                WriteFile(ini(), "");
                ASSERT_EQ(::chmod(ini().c_str(), 0200), 0);
                before = "\r\n" + shipped;
            }
            ASSERT_NO_FATAL_FAILURE(OpenOnTheHeaderPage());
            if (!atStart) {
                before = ReadFile(ini());
                ASSERT_EQ(::chmod(ini().c_str(), 0200), 0);
            }
            form->close();
            QApplication::processEvents();
        }
        EXPECT_FALSE(form->isVisible());
        const std::string reason = "Файл не удалось прочитать (нет разрешения на чтение); он оставлен без изменений.";
        const std::string told = "Настройки не сохранены в файл\n" + ini() + "\n" + reason;
        // At the start the wizard told it already.
        std::vector<std::string> texts{told};
        if (atStart) texts.insert(texts.begin(), "Настройки не прочитаны из файла\n" + ini() + "\n" + reason);
        EXPECT_EQ(Texts(), texts);
        ASSERT_EQ(::chmod(ini().c_str(), 0644), 0);
        EXPECT_EQ(ReadFile(ini()), before);
        EXPECT_EQ(FileNames(dir.path), std::vector<std::string>{"TLVerify.INI"});
        TearDown();
        boxes.Clear();
    }
}

// A settings file that another program saved in UTF-8: a "И" there is D0 98, and 98 is a byte
// Windows-1251 leaves undefined, so the page reads "?" in its place. The pages write such values
// back unchanged, and their lines stay byte for byte.
TEST_F(SettingsSave, ALineThePagesWriteBackUnchangedStaysByteForByte) {
    const std::string owner = "Prinadlejit=\xD0\x9E\xD0\x9E\xD0\x9E \xD0\x98\xD0\xBC\xD0\xBF\xD1\x83\xD0\xBB\xD1\x8C\xD1\x81\r\n";
    const std::string cell = "1_1=\xD0\x98\xD0\xB7\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB8\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C\r\n";
    // With a change of its own, so the save writes.
    ASSERT_NO_FATAL_FAILURE(OpenOnTheHeaderPage("[ReportHeader]\r\n" + owner + "[ReportHeader_SredstvoPoverki]\r\n" + cell));

    form->close();
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    const std::string saved = ReadFile(ini());
    EXPECT_NE(saved.find("[ReportHeader]\r\n" + owner), std::string::npos);
    EXPECT_NE(saved.find("[ReportHeader_SredstvoPoverki]\r\n" + cell), std::string::npos);
    EXPECT_NE(saved.find(platform::Utf8ToCp1251("Мегаомметр МОИ-42")), std::string::npos);
}
