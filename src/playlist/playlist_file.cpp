// The playlist file: decoding (byte-order marks, line breaks, NUL), encoding as
// UTF-16LE with CR LF, and the load and the atomic save.
#include "playlist.h"
#include "safe_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace tarvena {
namespace {

constexpr char16_t kNul = 0x0000;
constexpr char16_t kLf = 0x000A;
constexpr char16_t kCr = 0x000D;
constexpr char16_t kLineSeparator = 0x2028;

bool isBreak(char16_t c) {
    return c == kCr || c == kLf || c == kLineSeparator || c == kNul;
}

// Index of the first CR, LF, U+2028 or NUL in text[i, size), or size. Looks at four
// units per step: a step is skipped whole when no unit is below U+000E or is U+2028.
qsizetype findBreak(const char16_t* text, qsizetype i, qsizetype size) {
    constexpr std::uint64_t kOnes = 0x0001000100010001;
    constexpr std::uint64_t kHigh = 0x8000800080008000;
    constexpr std::uint64_t kLs = kOnes * kLineSeparator;
    for (; i + 4 <= size; i += 4) {
        std::uint64_t units;
        std::memcpy(&units, text + i, sizeof units);
        const std::uint64_t low = (units - kOnes * 0x000E) & ~units & kHigh;
        const std::uint64_t ls = ((units ^ kLs) - kOnes) & ~(units ^ kLs) & kHigh;
        if ((low | ls) == 0) continue;
        for (qsizetype k = i; k < i + 4; ++k)
            if (isBreak(text[k])) return k;
    }
    for (; i < size; ++i)
        if (isBreak(text[i])) return i;
    return size;
}

constexpr std::uintptr_t kHugePageSize = std::uintptr_t(2) << 20;

// Gives the kernel `advice` (madvise) for the whole `unit`-aligned units inside
// [block, block + bytes). Advice only: the memory and its contents stay as they are.
void adviseWholeUnits(const void* block, std::size_t bytes, std::uintptr_t unit, int advice) {
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + unit - 1) & ~(unit - 1);
    const std::uintptr_t last = (begin + bytes) & ~(unit - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

// Makes the entries as slices of shared blocks: each line's text, and a NUL
// after it as in any QString, is copied into a block that many QStrings
// share, each holding a reference to it as a copy of a string does: one
// allocation per block instead of one per entry. An entry that is changed
// detaches as any shared string does, and a block goes with the last entry
// (or copy of one) in it.
class EntryBlocks {
public:
    // At most `units` more UTF-16 units of text to come, breaks included:
    // every line's NUL takes the place of its break, so that is the room needed.
    void expect(qsizetype units) { expected_ = std::max<qsizetype>(units, 0) + 1; }

    QString make(const char16_t* text, qsizetype size) {
        if (size == 0) return QString(reinterpret_cast<const QChar*>(text), 0);
        if (capacity_ - used_ < size + 1) {
            // Small blocks past the text expected (the file grew while it was read).
            const qsizetype want = expected_ > size ? std::min(expected_, kMaxBlock) : kMinBlock;
            newBlock(std::max(size + 1, want));
        }
        char16_t* at = block_.data() + used_;
        std::memcpy(at, text, std::size_t(size) * sizeof(char16_t));
        at[size] = 0;
        used_ += size + 1;
        expected_ -= size + 1;
        block_.d_ptr()->ref();
        return QString(QStringPrivate(block_.d_ptr(), at, size));
    }

private:
    static constexpr qsizetype kMinBlock = qsizetype(1) << 14;
    static constexpr qsizetype kMaxBlock = qsizetype(1) << 22; // 8 MiB

    void newBlock(qsizetype units) {
        auto [header, data] = QTypedArrayData<char16_t>::allocate(units);
        if (!header) qBadAlloc();
        block_ = QStringPrivate(header, data, 0); // holds the block while it fills
        capacity_ = units;
        used_ = 0;
        // Its pages come in one call (a fault for each 4 KiB was most of a first load).
        static const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        adviseWholeUnits(data, std::size_t(units) * sizeof(char16_t), page, MADV_POPULATE_WRITE);
    }

    QStringPrivate block_;
    qsizetype capacity_ = 0;
    qsizetype used_ = 0;
    qsizetype expected_ = 0;
};

// Splits text into lines, piece by piece as it is read. A line runs up to CR, LF,
// U+2028 or NUL; after it one CR, then one LF, then one U+2028 are skipped, also
// across pieces. NUL ends the text, and a break at the very end adds no line.
class LineSplitter {
public:
    explicit LineSplitter(std::vector<QString>& out) : out_(out) {}

    // At most `units` UTF-16 units are to come: the entries' blocks are sized by it.
    void expect(qsizetype units) { blocks_.expect(units); }

    // Returns false once a NUL has ended the text.
    bool feed(const char16_t* text, qsizetype size) {
        if (ended_) return false;
        qsizetype i = skipRestOfBreak(text, size, 0);
        qsizetype start = i;
        while ((i = findBreak(text, i, size)) < size) {
            const char16_t c = text[i];
            if (c == kNul) {
                if (i > start || !pending_.isEmpty()) emitLine(text + start, i - start);
                ended_ = true;
                return false;
            }
            emitLine(text + start, i - start);
            skip_ = c == kCr ? Skip::LfOrLs : c == kLf ? Skip::Ls : Skip::None;
            i = skipRestOfBreak(text, size, i + 1);
            start = i;
        }
        if (start < size)
            pending_.append(reinterpret_cast<const QChar*>(text + start), size - start);
        return true;
    }

    // The last line, when no break follows it.
    void finish() {
        if (!ended_ && !pending_.isEmpty()) out_.push_back(std::move(pending_));
        pending_ = QString();
        ended_ = true;
    }

private:
    enum class Skip { None, LfOrLs, Ls };

    qsizetype skipRestOfBreak(const char16_t* text, qsizetype size, qsizetype i) {
        if (skip_ == Skip::LfOrLs && i < size && text[i] == kLf) {
            ++i;
            skip_ = Skip::Ls;
        }
        if (skip_ != Skip::None && i < size && text[i] == kLineSeparator) ++i;
        if (i < size) skip_ = Skip::None; // else the piece ended inside the break
        return i;
    }

    void emitLine(const char16_t* text, qsizetype size) {
        if (pending_.isEmpty()) {
            out_.push_back(blocks_.make(text, size));
        } else {
            pending_.append(reinterpret_cast<const QChar*>(text), size);
            out_.push_back(std::move(pending_));
            pending_ = QString();
        }
    }

    std::vector<QString>& out_;
    EntryBlocks blocks_;
    QString pending_; // the start of a line cut by the end of the previous piece
    Skip skip_ = Skip::None;
    bool ended_ = false;
};

void splitLines(const char16_t* text, qsizetype size, std::vector<QString>& out) {
    LineSplitter splitter(out);
    splitter.expect(size);
    splitter.feed(text, size);
    splitter.finish();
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
    if (const void* nul = size > 0 ? std::memchr(bytes, 0, std::size_t(size)) : nullptr)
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

// The length of the written form: the mark, then each entry and its CR LF.
qsizetype encodedSize(const std::vector<QString>& entries) {
    qsizetype total = 2;
    for (const QString& entry : entries)
        total += entry.size() * 2 + 4;
    return total;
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
    const qsizetype total = encodedSize(entries);
    QByteArray out;
    out.reserve(total);
    encodeInChunks(entries, total, [&](QByteArrayView chunk) {
        out.append(chunk);
        return true;
    });
    return out;
}

namespace {

// Reads until `size` bytes or the end of the file; -1 on a read error.
qint64 readFull(QFile& file, char* into, qint64 size) {
    qint64 total = 0;
    while (total < size) {
        const qint64 got = file.read(into + total, size - total);
        if (got < 0) return -1;
        if (got == 0) break;
        total += got;
    }
    return total;
}

// Reads and splits the file in pieces of 64 KiB, so a large UTF-16 list costs its
// entries' blocks and a small reused buffer, nothing more in proportion to the file
// (a larger buffer is fresh memory, a page fault per 4 KiB at the first load).
// Files without a UTF-16 mark are read whole: their encoding depends on all bytes.
bool readEntries(QFile& file, std::vector<QString>& out) {
    constexpr qint64 kPiece = qint64(1) << 16;
    const std::unique_ptr<char16_t[]> units(new char16_t[kPiece / 2]);
    char* bytes = reinterpret_cast<char*>(units.get());
    qint64 have = readFull(file, bytes, kPiece);
    if (have < 0) return false;

    const auto* b = reinterpret_cast<const uchar*>(bytes);
    const bool le = have >= 2 && b[0] == 0xFF && b[1] == 0xFE;
    const bool be = have >= 2 && b[0] == 0xFE && b[1] == 0xFF;
    if (!le && !be) {
        QByteArray all(bytes, have);
        if (have == kPiece) {
            const QByteArray rest = file.readAll();
            if (file.error() != QFileDevice::NoError) return false;
            all += rest;
        }
        decodePlaylistInto(all, out);
        return true;
    }

    // Room for lines of 16 characters and more: the untouched rest of a generous
    // reservation costs no memory, while growing by doubling would copy and touch.
    out.reserve(out.size() + std::size_t(std::min<qint64>(file.size() / 32, qint64(1) << 26)));
    // 2 MiB pages for a large one: one fault per 2 MiB instead of one per 4 KiB.
    adviseWholeUnits(out.data(), out.capacity() * sizeof(QString), kHugePageSize, MADV_HUGEPAGE);
    const bool swap = be != (QSysInfo::ByteOrder == QSysInfo::BigEndian);
    LineSplitter splitter(out);
    splitter.expect(qsizetype(std::max<qint64>(file.size() - 2, 0) / 2));
    qint64 offset = 2; // the mark
    for (;;) {
        const qint64 count = (have - offset) / 2;
        char16_t* text = units.get() + offset / 2;
        if (swap) qbswap<sizeof(char16_t)>(text, count, text);
        if (!splitter.feed(text, count) || have < kPiece) break; // NUL, or the end of the file
        // An odd byte left over starts the next piece.
        const qint64 carry = (have - offset) % 2;
        if (carry) bytes[0] = bytes[have - 1];
        const qint64 got = readFull(file, bytes + carry, kPiece - carry);
        if (got < 0) return false;
        have = got + carry;
        offset = 0;
    }
    splitter.finish();
    return true;
}

} // namespace

QString userDataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString PlaylistFilePath(const QString& workingFolder, const QString& dataHome) {
    return preferredOrFallback(
        QDir(workingFolder).absoluteFilePath(QString::fromLatin1(kPlaylistFileName)),
        QDir(dataHome).absoluteFilePath(QStringLiteral("tarvena/") +
                                        QString::fromLatin1(kPlaylistFileName)));
}

std::optional<std::vector<QString>> Playlist::readPlaylistFile(const QString& path) {
    if (!QFileInfo(path).isFile()) return {}; // no file (or a folder of that name): nothing to load
    QFile file(path);
    const auto failure = [&] {
        return TarvenaError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    };
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw failure();
    std::vector<QString> loaded;
    if (!readEntries(file, loaded)) throw failure();
    return loaded;
}

void Playlist::adoptLoaded(std::vector<QString>&& entries) {
    beginResetModel();
    entries_.swap(entries);
    endResetModel();
    if (count() > 0) CheckIndice();
}

void Playlist::LoadPlaylist(const QString& path) {
    if (auto loaded = readPlaylistFile(path)) adoptLoaded(std::move(*loaded));
}

void Playlist::SavePlaylist(const QString& path) const {
    SafeFileWriter file(path);
    const auto failure = [&] {
        return TarvenaError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
    };
    if (!file.open(encodedSize(entries_))) throw failure();
    bool written = true;
    encodeInChunks(entries_, 1 << 20, [&](QByteArrayView chunk) {
        written = file.write(chunk);
        return written;
    });
    if (!written || !file.commit()) throw failure();
}

} // namespace tarvena
