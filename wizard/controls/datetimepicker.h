#pragma once
// The date picker: a date with a drop-down calendar, shown as the Russian long date
// "15 декабря 2024 г." (the month in the genitive, no weekday), today when it is made.
#include <QDateEdit>
#include <string>

#include "wizard/measurement/datfile.h"

class TDateTimePicker : public QDateEdit {
    Q_OBJECT
public:
    TDateTimePicker(QWidget* parent, const char* name);
    CalendarDate Date() const;
    void SetDate(const CalendarDate& date);
    // The long date text of the picked date.
    std::string Text() const { return LongDateText(Date()); }
};
