// Foundation's date formatter from the template "yMMMd".
#include "app/locale_date.hpp"

#import <Foundation/Foundation.h>

#include <QDateTime>
#include <QTimeZone>

namespace zivav {

QString localeDate(QDate date, const QLocale& locale) {
    @autoreleasepool {
        NSDateFormatter* formatter = [[NSDateFormatter alloc] init];
        formatter.locale = [NSLocale localeWithLocaleIdentifier:locale.name().toNSString()];
        formatter.timeZone = [NSTimeZone timeZoneForSecondsFromGMT:0];
        [formatter setLocalizedDateFormatFromTemplate:@"yMMMd"];
        const qint64 noon = QDateTime(date, QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
        return QString::fromNSString([formatter stringFromDate:[NSDate dateWithTimeIntervalSince1970:noon]]);
    }
}

}  // namespace zivav
