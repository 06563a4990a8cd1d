#include "folder_scan.h"

#include "audio_kinds.h"
#include "entry_input.h"
#include "playlist.h"
#include "playlist_import.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvena {

FolderMaskArray FolderMasks() {
    FolderMaskArray masks;
    masks[0] = QStringLiteral("*.mp3");
    masks[1] = QStringLiteral("*.ogg");
    masks[2] = QStringLiteral("*.wma");
    masks[3] = QStringLiteral("*.wav");
    int slot = 4;
    for (const AudioKind& kind : moreAudioKinds()) {
        QStringList patterns;
        for (const char* ending : kind.endings)
            patterns.append(u'*' + QLatin1String(ending));
        masks[slot++] = patterns.join(u';');
    }
    masks[slot] = QString::fromLatin1(kFolderMaskEnd);
    return masks;
}

// ---------------------------------------------------------------------------
// Listing order

namespace {

// Weights of the ASCII characters that are not digits, in the order a file
// manager's collation puts them: controls, white space, punctuation and symbols,
// then (digits, handled as numbers, then) letters without regard to case.
struct AsciiWeights {
    std::uint16_t w[128] = {};
    static constexpr std::uint16_t kDigit = 200;
    static constexpr std::uint16_t kLetterA = 300;
    constexpr AsciiWeights() {
        std::uint16_t next = 1;
        for (int c = 0; c < 32; ++c)
            w[c] = next++;
        w[127] = next++;
        for (char c : std::string_view("\t\n\v\f\r "))
            w[static_cast<unsigned char>(c)] = next++;
        for (char c : std::string_view("_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$"))
            w[static_cast<unsigned char>(c)] = next++;
        for (int c = '0'; c <= '9'; ++c)
            w[c] = kDigit;
        for (int c = 'a'; c <= 'z'; ++c)
            w[c] = w[c - 'a' + 'A'] = kLetterA + (c - 'a');
    }
};
constexpr AsciiWeights kAscii;

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Primary weight of one code unit: ASCII from the table; other characters by their
// case-folded base letter (so "é" sorts with "e"), after every ASCII letter otherwise.
std::uint32_t weight(char16_t c) {
    if (c < 128) return kAscii.w[c];
    QChar folded = QChar(c).toCaseFolded();
    QString decomposed = folded.decomposition();
    char16_t base = decomposed.isEmpty() ? folded.unicode() : decomposed.at(0).unicode();
    if (base < 128 && kAscii.w[base] >= AsciiWeights::kLetterA) return kAscii.w[base];
    return 1000u + base;
}

// <0, 0, >0: natural order ignoring case and accents (digit runs by value).
int comparePrimary(const QString& a, const QString& b) {
    const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
    const qsizetype na = a.size(), nb = b.size();
    qsizetype i = 0, j = 0;
    while (i < na && j < nb) {
        char16_t ca = pa[i], cb = pb[j];
        if (isDigit(ca) && isDigit(cb)) {
            while (i < na && pa[i] == u'0')
                ++i;
            while (j < nb && pb[j] == u'0')
                ++j;
            qsizetype ea = i, eb = j;
            while (ea < na && isDigit(pa[ea]))
                ++ea;
            while (eb < nb && isDigit(pb[eb]))
                ++eb;
            if (ea - i != eb - j) return ea - i < eb - j ? -1 : 1;
            for (; i < ea; ++i, ++j)
                if (pa[i] != pb[j]) return pa[i] < pb[j] ? -1 : 1;
            continue;
        }
        if (ca != cb) {
            std::uint32_t wa = weight(ca), wb = weight(cb);
            if (wa != wb) return wa < wb ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < na) return 1;
    if (j < nb) return -1;
    return 0;
}

int compareNatural(const QString& a, const QString& b) {
    if (int c = comparePrimary(a, b)) return c;
    if (int c = a.compare(b, Qt::CaseInsensitive)) return c;
    return a.compare(b);
}

} // namespace

bool naturalLess(const QString& a, const QString& b) {
    return compareNatural(a, b) < 0;
}

// ---------------------------------------------------------------------------
// The walk

namespace {

// One slot of the mask array: patterns separated by ';'. "*.ext" (the usual
// case) is matched on the raw name bytes; any other wildcard pattern on the
// decoded name.
class NameMatcher {
public:
    explicit NameMatcher(const QString& slot) {
        for (const QString& pattern : slot.split(u';', Qt::SkipEmptyParts))
            add(pattern);
    }

    bool matches(std::string_view name) const {
        for (const std::string& s : suffixes_) {
            if (name.size() < s.size()) continue;
            const char* tail = name.data() + name.size() - s.size();
            bool same = true;
            for (size_t k = 0; k < s.size() && same; ++k) {
                char c = tail[k];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                same = c == s[k];
            }
            if (same) return true;
        }
        if (regexes_.empty()) return false;
        const QString decoded = QFile::decodeName(QByteArray(name.data(), name.size()));
        return std::any_of(regexes_.begin(), regexes_.end(), [&](const QRegularExpression& r) {
            return r.match(decoded).hasMatch();
        });
    }

private:
    void add(const QString& pattern) {
        QString rest = pattern.mid(1);
        if (pattern.startsWith(u'*') && !rest.contains(u'*') && !rest.contains(u'?')) {
            QByteArray bytes = QFile::encodeName(rest);
            bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 128; });
            if (ascii) {
                suffixes_.push_back(bytes.toLower().toStdString());
                return;
            }
        }
        QRegularExpression regex(QRegularExpression::wildcardToRegularExpression(
                                     pattern, QRegularExpression::UnanchoredWildcardConversion),
                                 QRegularExpression::CaseInsensitiveOption);
        regex.setPattern(QStringLiteral("\\A(?:") + regex.pattern() + QStringLiteral(")\\z"));
        regexes_.push_back(std::move(regex));
    }

    std::vector<std::string> suffixes_;
    std::vector<QRegularExpression> regexes_;
};

struct Folder;

// A name of a folder that matters to the walk: it matches a pattern, or it may be
// a subfolder (a folder, a link, or of a type the listing did not tell).
struct Item {
    std::string raw;       // the name as on disk, kept for opening a possible folder
    QString name;          // the name as it goes into an entry
    std::uint16_t matches; // bit i: pattern i matches the name
    bool maybeFolder;
    std::unique_ptr<Folder> folder; // set once entered as a subfolder
};

struct Folder {
    QString path; // ends in '/'
    std::vector<Item> items;
};

class Walk {
public:
    explicit Walk(std::vector<NameMatcher> matchers) : matchers_(std::move(matchers)) {}

    // Reads the folder at `fd` (taking the descriptor) and, depth first in
    // listing order, every subfolder not entered before.
    std::unique_ptr<Folder> read(int fd, QString path) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !visited_.insert({st.st_dev, st.st_ino}).second) {
            close(fd);
            return nullptr;
        }
        auto folder = std::make_unique<Folder>();
        folder->path = std::move(path);
        list(fd, *folder);
        for (Item& item : folder->items) {
            if (!item.maybeFolder) continue;
            int child = openat(fd, item.raw.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child < 0) continue; // not a folder, or one that cannot be opened
            item.folder = read(child, folder->path + item.name + u'/');
        }
        close(fd);
        return folder;
    }

    // Appends, for pattern `p`, the folder's own matches, then each subfolder's.
    void appendMatches(const Folder& folder, int p, QStringList& out) const {
        const std::uint16_t bit = std::uint16_t(1u << p);
        for (const Item& item : folder.items)
            if (item.matches & bit) out.append(folder.path + item.name);
        for (const Item& item : folder.items)
            if (item.folder) appendMatches(*item.folder, p, out);
    }

private:
    void list(int fd, Folder& folder) {
        int listingFd = dup(fd);
        if (listingFd < 0) return;
        DIR* dir = fdopendir(listingFd);
        if (!dir) {
            close(listingFd);
            return;
        }
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            std::string_view view(name);
            std::uint16_t matches = 0;
            for (size_t i = 0; i < matchers_.size(); ++i)
                if (matchers_[i].matches(view)) matches |= std::uint16_t(1u << i);
            const unsigned char type = entry->d_type;
            const bool maybeFolder = type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
            if (!matches && !maybeFolder) continue;
            folder.items.push_back(Item{maybeFolder ? std::string(view) : std::string(),
                                        QFile::decodeName(name), matches, maybeFolder, nullptr});
        }
        closedir(dir);
        std::sort(folder.items.begin(), folder.items.end(), [](const Item& a, const Item& b) {
            if (int c = compareNatural(a.name, b.name)) return c < 0;
            // Names that decode alike: files give equal entries, folders go by their bytes.
            return a.raw < b.raw;
        });
    }

    std::vector<NameMatcher> matchers_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

} // namespace

void FindFileMio(const QString& folderPath, const FolderMaskArray& masks, QStringList& out) {
    // Slot 0 always, then up to the end marker (or the last slot, when none is there).
    std::vector<NameMatcher> matchers{NameMatcher(masks[0])};
    for (int i = 1; i < kFolderMaskSlots && masks[i] != QLatin1String(kFolderMaskEnd); ++i)
        matchers.emplace_back(masks[i]);
    const int patterns = static_cast<int>(matchers.size());

    QString path = folderPath;
    if (!path.endsWith(u'/')) path += u'/';
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.contains('\0')) return;
    int fd = open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;

    Walk walk(std::move(matchers));
    std::unique_ptr<Folder> root = walk.read(fd, path);
    if (!root) return;
    for (int p = 0; p < patterns; ++p)
        walk.appendMatches(*root, p, out);
}

QStringList ScanDroppedPaths(const QStringList& paths) {
    QStringList out;
    for (const QString& path : paths) {
        // A trailing '/' would make lstat follow a link; the entry keeps it.
        QByteArray encoded = QFile::encodeName(path);
        while (encoded.size() > 1 && encoded.endsWith('/'))
            encoded.chop(1);
        struct stat st;
        const bool folder =
            !encoded.contains('\0') && lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        if (folder)
            FindFileMio(path, FolderMasks(), out);
        else if (isPlaylistFileName(path))
            out.append(importPlaylistFile(path));
        else
            out.append(path);
    }
    return out;
}

DropResult AcceptFiles(Playlist& playlist, const QStringList& paths) {
    DropResult result;
    result.wasEmpty = playlist.count() == 0;
    QStringList entries = ScanDroppedPaths(paths);
    entries.removeIf([](const QString& entry) { return !isStorableEntry(entry); });
    result.added = static_cast<int>(entries.size());
    if (!entries.isEmpty()) playlist.append(entries);
    if (playlist.count() > 0) playlist.CheckIndice();
    return result;
}

} // namespace tarvena
