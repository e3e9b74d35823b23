#pragma once
// "Информация о текущем состоянии калибратора"
#include "wizard/pages/recorderinfopage.h"

class TFrame20 : public TFrame10 {
    Q_OBJECT
public:
    TFrame20(QWidget* parent, const std::string& name);
};
