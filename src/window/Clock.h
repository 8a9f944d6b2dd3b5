#pragma once
// The status bar's clock: the date in the system's short date format, a blank and the time in
// the system's long time format; the time is left out in the first second after midnight.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace numora::window {

// The locale's long time format without its time-zone part.
QString LongTimeFormat(const QLocale& locale);
QString ClockText(const QDateTime& now, const QLocale& locale);

}  // namespace numora::window
