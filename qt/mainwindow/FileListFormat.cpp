#include "qt/mainwindow/FileListFormat.h"

#include <QRegularExpression>

namespace zelt {

QString fileSizeText(std::uint64_t bytes)
{
    std::uint64_t kilobytes = bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0);
    if (kilobytes == 0 && bytes != 0) {
        kilobytes = 1;
    }
    return QStringLiteral("%1 KB").arg(kilobytes);
}

QString createdText(const QDateTime& when, const QLocale& locale)
{
    // Some locales put seconds into their short time format; the column is
    // too narrow for them and they tell nothing about a file's creation.
    static const QRegularExpression kSeconds(QStringLiteral("[:.]?s+"));
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(kSeconds);
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), timeFormat);
}

} // namespace zelt
