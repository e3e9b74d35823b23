/*
 * An information page that consists only of a rich-text box filling Panel13, with BitBtn1 hidden.
 * The constructor puts no text into the box; RichEdit1 is public so that its content can be set
 * from outside the page.
 */
#include "wizard/pages/recorderinfopage.h"

#include <QBoxLayout>
#include <QPushButton>

#include "wizard/controls/richedit.h"

TFrame10::TFrame10(QWidget* parent, const std::string& name) : TFrame2(parent, name) {
    SetTitle("Информация о текущем состоянии регистратора");
    SetHelpText({"Сравните заводские номера, показанные в окне слева, с номерами подключённого измерительного блока и "
                 "измерительных преобразователей тока (ИПТ).",
                 "", "Если ИПТ не подключены или не опознаны, измерения силы тока и угла сдвига фаз и соответствующие "
                     "приложения к протоколу не выполняются."});
    BitBtn1->setVisible(false);
    RichEdit1 = new TRichEdit(Panel13, "RichEdit1");
    auto* l = new QVBoxLayout(Panel13);
    l->addWidget(RichEdit1);
}
