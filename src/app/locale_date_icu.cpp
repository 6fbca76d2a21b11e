// ICU's pattern generator: the locale data Qt itself is built on here.
#include "app/locale_date.hpp"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QDateTime>
#include <QTimeZone>
#include <memory>

namespace zivav {

QString localeDate(QDate date, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where(locale.name().toStdString().c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> patterns(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status)) return locale.toString(date, QLocale::ShortFormat);
    const icu::UnicodeString pattern = patterns->getBestPattern(icu::UnicodeString("yMMMd"), status);
    icu::SimpleDateFormat format(pattern, where, status);
    if (U_FAILURE(status)) return locale.toString(date, QLocale::ShortFormat);
    // Noon UTC of that day, written in UTC: the same day wherever the user is.
    format.setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString text;
    format.format(static_cast<UDate>(QDateTime(date, QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace zivav
