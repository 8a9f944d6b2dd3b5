/*
 * Writes the clock's text from the locale's own formats, taking the time-zone mark out of the long
 * time format.
 */
#include "window/Clock.h"

namespace numora::window {

QString LongTimeFormat(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        // Only an unquoted t is the time zone: "h:mm:ss t" becomes "h:mm:ss", with simplified()
        // dropping the blank left behind.
        if (!quoted && c == u't') continue;
        out.append(c);
    }
    return out.simplified();
}

QString ClockText(const QDateTime& now, const QLocale& locale) {
    const QString date = locale.toString(now.date(), QLocale::ShortFormat);
    const QTime time = now.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0) return date;
    return date + u' ' + locale.toString(time, LongTimeFormat(locale));
}

}  // namespace numora::window
