// Classifying entries and reading their size on disk.
#include "player.h"

#include "audio_kinds.h"

#include <QFileInfo>

namespace tarvena {

// The entry as 8-bit text is UTF-8 here; the endings and beginnings looked for are
// ASCII, which UTF-8 keeps byte for byte, so the UTF-16 text is compared directly.
int IsAudioFileName(const QString& entry) {
    int kind = 0;
    for (const char* ending : {"mp3", "ogg", "wav"}) {
        if (entry.endsWith(QLatin1String(ending), Qt::CaseInsensitive)) kind = 1;
    }
    if (hasMoreAudioEnding(entry)) kind = 1; // opened by content, like the three above
    if (entry.endsWith(QLatin1String("wma"), Qt::CaseInsensitive)) kind = 2;
    return kind;
}

bool IsStreamUrl(const QString& entry) {
    for (const char* start : {"mms", "http", "ftp"}) {
        if (entry.startsWith(QLatin1String(start), Qt::CaseInsensitive)) return true;
    }
    return false;
}

std::int64_t GetFileSize(const QString& fileName) {
    const QFileInfo info(fileName);
    return info.exists() ? info.size() : -1;
}

} // namespace tarvena
