// Text typed into a cell of the header page's grid, without Enter or leaving the cell, is in the
// settings file however the window goes: its close command or "Отмена".
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "formfixture.h"
#include "platform/inifile.h"
#include "wizard/controls/stringgrid.h"
#include "wizard/pages/headerpage.h"
#include "windowinput.h"

using namespace windowinput;

TEST_F(FormFixture, TextTypedIntoAnOpenCellIsSavedWhenTheWindowGoes) {
    struct Case {
        const char* name;
        std::function<void(TForm1*)> leave;
    } cases[] = {
        {"the window's close command", [](TForm1* f) { WSI::handleCloseEvent<WSI::SynchronousDelivery>(f->windowHandle()); }},
        {"Отмена", [](TForm1* f) { Click<WSI::SynchronousDelivery>(f->Frame121->BitBtn3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        form->resize(960, 640);
        PageList->clear();
        AddPage(form->Frame121);
        Show(form->Frame121);
        form->show();
        QApplication::processEvents();

        // A click on the equipment grid's cell of row 2, column 1, then the keys, as the window
        // system hands them over; no Enter, no other cell.
        TStringGrid* grid = form->Frame121->StringGrid1;
        const QRect cell = grid->visualItemRect(grid->item(2, 1));
        Click<WSI::SynchronousDelivery>(PointOf(grid->viewport(), cell.center()));
        for (char key : std::string("PENDING2")) QTest::keyClick(form->windowHandle(), key);
        ASSERT_NE(grid->InplaceEditor(), nullptr);
        ASSERT_EQ(grid->InplaceEditor()->text().toStdString(), "PENDING2");

        c.leave(form);
        QApplication::processEvents();
        EXPECT_FALSE(form->isVisible());
        platform::IniFile saved(dir / "TLVerify.INI");
        EXPECT_EQ(saved.ReadString("ReportHeader_SredstvoPoverki", "2_1", ""), "PENDING2");
        TearDown();
        boxes.Clear();
    }
}
