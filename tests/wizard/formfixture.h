#pragma once
// The main window over a temporary copy of the shipped settings file, with scripted message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qt/messagebox.h"
#include "testdir.h"
#include "wizard/mainform.h"

struct FormFixture : ::testing::Test {
    TempDir dir;
    platform_qt::ScriptedMessageBoxes boxes;
    platform_qt::MessageBoxService* prevBoxes = nullptr;
    TForm1* form = nullptr;

    // The shipped settings file of the build, read as the fixture is made: a test may go on as
    // another user, who need not be able to enter the build tree.
    const std::string shipped = ReadFile(ShippedFolder() + "/TLVerify.INI");

    static std::string ShippedFolder() {
        const char* out = std::getenv("TLV_OUT_DIR");
        return out ? out : ".";
    }
    // `extra` is put before the shipped settings, on the fixture's own copy, before the window
    // reads them.
    void Open(const std::string& extra = "") {
        ResetPageFramework();
        ASSERT_FALSE(shipped.empty()) << "no shipped TLVerify.INI";
        WriteFile(dir / "TLVerify.INI", extra + "\r\n" + shipped);
        SetSettingsFileName(dir / "TLVerify.INI");
        prevBoxes = platform_qt::SetMessageBoxService(&boxes);
        form = new TForm1();
        form->FormCreate(form);
    }
    // A new start of the wizard on the settings file that the window before it saved as it went.
    void Reopen() {
        delete form;
        form = nullptr;
        ResetPageFramework();
        form = new TForm1();
        form->FormCreate(form);
    }
    void TearDown() override {
        delete form;
        form = nullptr;
        ResetPageFramework();
        if (prevBoxes || form) platform_qt::SetMessageBoxService(prevBoxes);
        platform_qt::SetMessageBoxService(nullptr);
    }
    std::vector<std::string> PageNames() const {
        std::vector<std::string> n;
        for (auto& e : *PageList) n.push_back(e.Name);
        return n;
    }
    TFrame2* Shown() const {
        for (auto& e : *PageList)
            if (!e.Object->isHidden()) return dynamic_cast<TFrame2*>(e.Object);
        return nullptr;
    }
    // Puts `page` on view alone, as reaching it through the wizard would.
    void Show(TFrame2* page) {
        for (QWidget* w : form->centralWidget()->findChildren<TFrame2*>(QString(), Qt::FindDirectChildrenOnly)) w->hide();
        page->show();
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (auto& b : boxes.Boxes()) t.push_back(b.text);
        return t;
    }
};
