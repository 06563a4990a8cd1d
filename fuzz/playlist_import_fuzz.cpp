// Imported M3U and PLS files: any bytes parse without fault, and every entry
// they give is an address or an absolute path that could go into the
// playlist file as one line, never another playlist file.
// The first byte picks the form: bit 0 PLS, bit 1 UTF-8 only.
#include "fuzz_check.h"
#include "playlist_import.h"

#include <QByteArrayView>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    const bool pls = data[0] & 1, utf8 = data[0] & 2;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QStringList entries =
        tarvena::parsePlaylistFile(bytes, QStringLiteral("/lists/here"), pls, utf8);
    for (const QString& entry : entries) {
        FUZZ_CHECK(!entry.isEmpty());
        for (QChar c : entry)
            FUZZ_CHECK(c != u'\r' && c != u'\n' && c != QChar(0x2028) && c != QChar(0));
        FUZZ_CHECK(entry.startsWith(u'/') || entry.contains(QLatin1String("://")));
        FUZZ_CHECK(!tarvena::isPlaylistFileName(entry));
    }
    return 0;
}
