// The playlist file: any bytes decode without fault, and the entries they give
// survive the written form (entries -> bytes -> the same entries). Entries built
// from the input (any UTF-16 without line breaks) round-trip too.
#include "fuzz_check.h"
#include "playlist.h"

#include <vector>

using tarvena::decodePlaylistInto;
using tarvena::encodePlaylist;

namespace {

std::vector<QString> decoded(QByteArrayView bytes) {
    std::vector<QString> entries;
    decodePlaylistInto(bytes, entries);
    return entries;
}

bool isBreak(QChar c) {
    return c == u'\r' || c == u'\n' || c == QChar(0x2028) || c == QChar(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<QString> entries = decoded(bytes);
    for (const QString& entry : entries)
        for (QChar c : entry)
            FUZZ_CHECK(!isBreak(c));
    const QByteArray written = encodePlaylist(entries);
    FUZZ_CHECK(decoded(written) == entries);
    FUZZ_CHECK(encodePlaylist(decoded(written)) == written);

    // The input as entries: UTF-16 units, one entry per break character.
    std::vector<QString> made(1);
    for (QChar c : unitsOf(data, size)) {
        if (isBreak(c))
            made.emplace_back();
        else
            made.back().append(c);
    }
    FUZZ_CHECK(decoded(encodePlaylist(made)) == made);
    return 0;
}
