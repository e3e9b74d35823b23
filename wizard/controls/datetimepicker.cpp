/*
 * Sets the picker up with a pop-up calendar, the Russian locale and the long-date format, then
 * starts it at the platform clock's current day; Date and SetDate copy year, month and day between
 * QDate and CalendarDate.
 */
#include "wizard/controls/datetimepicker.h"

#include "platform/clock.h"

TDateTimePicker::TDateTimePicker(QWidget* parent, const char* name) : QDateEdit(parent) {
    setObjectName(QString::fromUtf8(name));
    setCalendarPopup(true);
    // Qt's Russian month names in a day-month format are the genitive ones.
    setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    setDisplayFormat(QStringLiteral("d MMMM yyyy 'г.'"));
    platform::WallTime now = platform::Now();
    SetDate({now.Year, now.Month, now.Day});
}

CalendarDate TDateTimePicker::Date() const {
    QDate d = date();
    return {d.year(), d.month(), d.day()};
}

void TDateTimePicker::SetDate(const CalendarDate& d) { setDate(QDate(d.Year, d.Month, d.Day)); }
