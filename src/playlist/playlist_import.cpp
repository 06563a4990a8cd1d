#include "playlist_import.h"

#include "entry_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <map>

namespace tarvena {
namespace {

constexpr qint64 kMaxPlaylistBytes = 16 << 20;

QString decodeText(QByteArrayView bytes, bool utf8Only) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes); // drops a leading byte order mark
    if (!utf8Only && utf8.hasError()) {
        QStringDecoder cp1252("windows-1252");
        text = cp1252.isValid() ? QString(cp1252(bytes)) : QString::fromLatin1(bytes);
    }
    return text;
}

// "scheme://" with a scheme of at least two letters (so "C://" stays a path).
bool isAddress(const QString& line) {
    const qsizetype colon = line.indexOf(QLatin1String("://"));
    if (colon < 2) return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = line.at(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && (i == 0 || !(c.isDigit() || c == u'+' || c == u'-' || c == u'.')))
            return false;
    }
    return true;
}

// The entry a playlist line names, or an empty text when it names none we take.
QString entryOf(const QString& line, const QString& folder) {
    QString entry;
    if (line.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        entry = entryFromUri(line).value_or(QString());
    else if (isAddress(line))
        entry = line;
    else
        entry = QDir::cleanPath(line.startsWith(u'/') ? line : folder + u'/' + line);
    // A break inside (a NUL or U+2028 in the line, any of them %-encoded in a
    // URL) would split the entry in the playlist file.
    if (!isStorableEntry(entry)) return {};
    return isPlaylistFileName(entry) ? QString() : entry; // nested lists are not followed
}

QList<QStringView> linesOf(const QString& text) {
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != u'\n' && text.at(i) != u'\r') continue;
        const QStringView line = QStringView(text).mid(start, i - start).trimmed();
        if (!line.isEmpty()) lines.append(line);
        start = i + 1;
    }
    return lines;
}

} // namespace

bool isPlaylistFileName(const QString& name) {
    for (const char* ending : {".m3u", ".m3u8", ".pls"})
        if (name.endsWith(QLatin1String(ending), Qt::CaseInsensitive)) return true;
    return false;
}

QStringList parsePlaylistFile(QByteArrayView bytes, const QString& folder, bool pls, bool utf8) {
    const QString text = decodeText(bytes, utf8);
    QStringList entries;
    if (!pls) {
        for (QStringView line : linesOf(text)) {
            if (line.startsWith(u'#')) continue;
            const QString entry = entryOf(line.toString(), folder);
            if (!entry.isEmpty()) entries.append(entry);
        }
        return entries;
    }
    // FileN=... in the order of N; a number given twice keeps its first entry.
    std::map<qulonglong, QString> files;
    for (QStringView line : linesOf(text)) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 5 || !line.startsWith(QLatin1String("file"), Qt::CaseInsensitive)) continue;
        bool number = false;
        const qulonglong n = line.mid(4, equals - 4).toULongLong(&number);
        if (!number || !line.at(4).isDigit()) continue;
        files.try_emplace(n, line.mid(equals + 1).trimmed().toString());
    }
    for (const auto& [n, value] : files) {
        const QString entry = value.isEmpty() ? QString() : entryOf(value, folder);
        if (!entry.isEmpty()) entries.append(entry);
    }
    return entries;
}

QStringList importPlaylistFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return {}; // never a FIFO, whose open would block
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.read(kMaxPlaylistBytes);
    const bool pls = path.endsWith(QLatin1String(".pls"), Qt::CaseInsensitive);
    const bool utf8 = path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
    return parsePlaylistFile(bytes, info.absolutePath(), pls, utf8);
}

QStringList expandPlaylistFiles(const QStringList& entries) {
    QStringList out;
    for (const QString& entry : entries) {
        if (entry.startsWith(u'/') && isPlaylistFileName(entry))
            out.append(importPlaylistFile(entry));
        else
            out.append(entry);
    }
    return out;
}

} // namespace tarvena
