// The jump-to-file matcher against a plain reference: the folded query occurs
// in the entry at some position, comparing with only A-Z folded. The entry lies
// in a buffer of exactly its size, so a read past its end is caught.
#include "fuzz_check.h"
#include "jtf_match.h"

#include <memory>

using tarvena::foldQueryAZ;
using tarvena::JTFMatches;

namespace {

char16_t folded(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

bool referenceMatches(QStringView entry, QStringView query) {
    if (query.isEmpty()) return true;
    for (qsizetype start = 0; start + query.size() <= entry.size(); ++start) {
        qsizetype k = 0;
        while (k < query.size() && folded(entry[start + k].unicode()) == folded(query[k].unicode()))
            ++k;
        if (k == query.size()) return true;
    }
    return false;
}

// Units from a small alphabet (letters in both cases, their neighbours in the
// code table, case-like letters outside A-Z), so matches are frequent; a zero
// byte marks a raw unit taken from the next two bytes.
QString unitsFrom(const unsigned char*& p, const unsigned char* end, std::size_t count) {
    static constexpr char16_t kAlphabet[] = {u'a',      u'b', u'A', u'B', u'z',      u'Z',
                                             u'@',      u'[', u'`', u'{', u'\u00E9', u'\u00C9',
                                             u'\u212A', u'k', u'K', u' '};
    QString text;
    while (p < end && std::size_t(text.size()) < count) {
        const unsigned char b = *p++;
        if (b == 0 && end - p >= 2) {
            text += QChar(char16_t(p[0] | p[1] << 8));
            p += 2;
        } else {
            text += QChar(kAlphabet[b % 16]);
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned char* p = data + 1;
    const unsigned char* end = data + size;
    const QString query = unitsFrom(p, end, data[0] % 24);
    const QString entryText = unitsFrom(p, end, std::size_t(-1));

    const auto exact = std::make_unique<char16_t[]>(std::size_t(entryText.size()));
    std::copy(entryText.utf16(), entryText.utf16() + entryText.size(), exact.get());
    const QStringView entry(exact.get(), entryText.size());
    const QString foldedQuery = foldQueryAZ(query);
    for (qsizetype i = 0; i < query.size(); ++i)
        FUZZ_CHECK(foldedQuery[i].unicode() == folded(query[i].unicode()));
    FUZZ_CHECK(JTFMatches(entry, foldedQuery) == referenceMatches(entry, query));
    return 0;
}
