#pragma once
// "Информация о текущем состоянии регистратора": the connected recorder and its transducers;
// base of the calibrator information page.
#include "wizard/frame2.h"

class TRichEdit;

class TFrame10 : public TFrame2 {
    Q_OBJECT
public:
    TFrame10(QWidget* parent, const std::string& name);
    TRichEdit* RichEdit1;
};
