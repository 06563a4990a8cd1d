// The playlist file: decoding (byte-order marks, line breaks, NUL), encoding as
// UTF-16LE with CR LF, and the load and the atomic save.
#include "playlist.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtEndian>

#include <cstring>

namespace tarvena {
namespace {

constexpr char16_t kNul = 0x0000;
constexpr char16_t kLf = 0x000A;
constexpr char16_t kCr = 0x000D;
constexpr char16_t kLineSeparator = 0x2028;

// A line runs up to CR, LF, U+2028 or NUL; after it one CR, then one LF, then one
// U+2028 are skipped. NUL ends the text, and a break at the very end adds no line.
void splitLines(const char16_t* text, qsizetype size, std::vector<QString>& out) {
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = text[i];
        if (c != kCr && c != kLf && c != kLineSeparator && c != kNul) {
            ++i;
            continue;
        }
        if (c == kNul) {
            if (i > start)
                out.emplace_back(reinterpret_cast<const QChar*>(text + start), i - start);
            return;
        }
        out.emplace_back(reinterpret_cast<const QChar*>(text + start), i - start);
        if (i < size && text[i] == kCr) ++i;
        if (i < size && text[i] == kLf) ++i;
        if (i < size && text[i] == kLineSeparator) ++i;
        start = i;
    }
    if (start < size) out.emplace_back(reinterpret_cast<const QChar*>(text + start), size - start);
}

// Whole code units only: a trailing odd byte is ignored.
void decodeUtf16(const uchar* bytes, qsizetype size, bool bigEndian, std::vector<QString>& out) {
    const qsizetype units = size / 2;
    const bool nativeOrder = bigEndian == (QSysInfo::ByteOrder == QSysInfo::BigEndian);
    if (nativeOrder && reinterpret_cast<quintptr>(bytes) % alignof(char16_t) == 0) {
        // Already UTF-16 in memory: split in place, copying each entry once.
        splitLines(reinterpret_cast<const char16_t*>(bytes), units, out);
        return;
    }
    QString text(units, Qt::Uninitialized);
    if (bigEndian)
        qFromBigEndian<char16_t>(bytes, units, text.data());
    else
        qFromLittleEndian<char16_t>(bytes, units, text.data());
    splitLines(reinterpret_cast<const char16_t*>(text.utf16()), units, out);
}

// UTF-8 after its mark; without a mark UTF-8 when the bytes are valid UTF-8,
// otherwise Windows-1252. Invalid bytes become what the converter makes of them.
void decode8Bit(const char* bytes, qsizetype size, bool utf8Mark, std::vector<QString>& out) {
    if (const void* nul = std::memchr(bytes, 0, static_cast<std::size_t>(size)))
        size = static_cast<const char*>(nul) - bytes; // NUL ends the text
    const QByteArrayView view(bytes, size);
    // Stateless: a sequence cut off at the end is an error, not pending input.
    // ConvertInitialBom: a second mark is text, not something to drop silently.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(view);
    if (!utf8Mark && utf8.hasError()) {
        QStringDecoder cp1252("windows-1252");
        text = cp1252.isValid() ? QString(cp1252(view)) : QString::fromLatin1(view);
    }
    splitLines(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), out);
}

// Hands the written form to `sink` in pieces of about `chunkSize` bytes.
template <typename Sink>
void encodeInChunks(const std::vector<QString>& entries, qsizetype chunkSize, Sink&& sink) {
    static constexpr char kMark[] = {'\xFF', '\xFE'};
    static constexpr char kCrLf[] = {'\r', '\0', '\n', '\0'};
    QByteArray buffer;
    buffer.reserve(chunkSize + 4096);
    buffer.append(kMark, sizeof kMark);
    for (const QString& entry : entries) {
        const qsizetype bytes = entry.size() * 2;
        const qsizetype at = buffer.size();
        buffer.resize(at + bytes);
        qToLittleEndian<char16_t>(entry.utf16(), entry.size(), buffer.data() + at);
        buffer.append(kCrLf, sizeof kCrLf);
        if (buffer.size() >= chunkSize) {
            if (!sink(QByteArrayView(buffer))) return;
            buffer.resize(0);
        }
    }
    if (!buffer.isEmpty()) sink(QByteArrayView(buffer));
}

} // namespace

void decodePlaylistInto(QByteArrayView bytes, std::vector<QString>& out) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return decodeUtf16(p + 2, n - 2, false, out);
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return decodeUtf16(p + 2, n - 2, true, out);
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return decode8Bit(bytes.data() + 3, n - 3, true, out);
    decode8Bit(bytes.data(), n, false, out);
}

QStringList decodePlaylist(const QByteArray& bytes) {
    std::vector<QString> entries;
    decodePlaylistInto(bytes, entries);
    return QStringList(std::make_move_iterator(entries.begin()),
                       std::make_move_iterator(entries.end()));
}

QByteArray encodePlaylist(const std::vector<QString>& entries) {
    qsizetype total = 2;
    for (const QString& entry : entries)
        total += entry.size() * 2 + 4;
    QByteArray out;
    out.reserve(total);
    encodeInChunks(entries, total, [&](QByteArrayView chunk) {
        out.append(chunk);
        return true;
    });
    return out;
}

void Playlist::LoadPlaylist(const QString& path) {
    if (!QFileInfo(path).isFile()) return; // no file (or a folder of that name): nothing to load
    QFile file(path);
    const auto failure = [&] {
        return TarvenaError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    };
    if (!file.open(QIODevice::ReadOnly)) throw failure();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw failure();
    file.close();

    std::vector<QString> loaded;
    decodePlaylistInto(bytes, loaded);
    beginResetModel();
    entries_.swap(loaded);
    endResetModel();
    if (count() > 0) CheckIndice();
}

void Playlist::SavePlaylist(const QString& path) const {
    // Written beside the target and renamed over it: a failure leaves the old file whole.
    QSaveFile file(path);
    const auto failure = [&](const QString& reason) {
        return TarvenaError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
    };
    if (!file.open(QIODevice::WriteOnly)) throw failure(file.errorString());
    bool written = true;
    encodeInChunks(entries_, 1 << 20, [&](QByteArrayView chunk) {
        written = file.write(chunk.data(), chunk.size()) == chunk.size();
        return written;
    });
    if (!written) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw failure(reason);
    }
    if (!file.commit()) throw failure(file.errorString());
}

} // namespace tarvena
