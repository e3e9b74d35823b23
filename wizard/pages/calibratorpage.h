#pragma once
// "Автоматизированная поверка: подключение к калибратору"
#include "wizard/frame2.h"

class TFrame19 : public TFrame2 {
    Q_OBJECT
public:
    TFrame19(QWidget* parent, const std::string& name);
};
