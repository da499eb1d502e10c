#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>

namespace zelt {

// The size column: "%d KB" of the size rounded to the nearest KiB (half up),
// but "1 KB" for any non-empty file that would show "0 KB", so that only an
// empty file reads as empty. Folders show no size (the caller leaves it out).
QString fileSizeText(std::uint64_t bytes);

// The "Created" column: `when` in local time in the short date format of
// `locale`, one space, and its short time format without seconds.
QString createdText(const QDateTime& when, const QLocale& locale);

} // namespace zelt
