// A date as the locale writes it with the month's short name: "Dec 12, 2026",
// "12. Dez. 2026", "2026. dec. 12." — the locale's own day-month-year form
// (its "yMMMd" pattern), not one made from another of its formats.
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

namespace zivav {

QString localeDate(QDate date, const QLocale& locale);

}  // namespace zivav
