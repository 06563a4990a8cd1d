#include "jtf_match.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvena {

namespace {

inline char16_t foldAZ(char16_t c) {
    return static_cast<char16_t>(c - u'A') < 26 ? static_cast<char16_t>(c + 32) : c;
}

inline char16_t upperAZ(char16_t c) {
    return static_cast<char16_t>(c - u'a') < 26 ? static_cast<char16_t>(c - 32) : c;
}

// The first position in [p, lastStart) where the entry may begin the query:
// the query's first character (either case of a-z) there and, for queries of
// two or more characters, its second one right after. `lastStart` is one past
// the last position where the whole query still fits.
inline const char16_t* findCandidate(const char16_t* p, const char16_t* lastStart,
                                     const char16_t* q, qsizetype n) {
    const char16_t a = q[0], A = upperAZ(q[0]);
    const char16_t b = n > 1 ? q[1] : 0, B = upperAZ(b);
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(static_cast<short>(a));
    const __m128i vA = _mm_set1_epi16(static_cast<short>(A));
    const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
    const __m128i vB = _mm_set1_epi16(static_cast<short>(B));
    // Eight starts per step; the second load reads p[1..8], inside the entry
    // because p + 8 <= lastStart and the query still has its second character.
    for (; lastStart - p >= 8; p += 8) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(v0, va), _mm_cmpeq_epi16(v0, vA));
        if (n > 1) {
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
            hit =
                _mm_and_si128(hit, _mm_or_si128(_mm_cmpeq_epi16(v1, vb), _mm_cmpeq_epi16(v1, vB)));
        }
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
    }
#endif
    for (; p != lastStart; ++p)
        if ((*p == a || *p == A) && (n == 1 || p[1] == b || p[1] == B)) return p;
    return lastStart;
}

} // namespace

QString foldQueryAZ(QStringView query) {
    QString folded(query.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(folded.data());
    for (QChar c : query)
        *out++ = foldAZ(c.unicode());
    return folded;
}

bool JTFMatches(QStringView entry, QStringView foldedQuery) {
    const qsizetype n = foldedQuery.size();
    if (n == 0) return true;
    if (entry.size() < n) return false;
    const char16_t* q = foldedQuery.utf16();
    const char16_t* p = entry.utf16();
    const char16_t* const lastStart = p + (entry.size() - n) + 1;
    for (;;) {
        p = findCandidate(p, lastStart, q, n);
        if (p == lastStart) return false;
        qsizetype i = 2;
        while (i < n && foldAZ(p[i]) == q[i])
            ++i;
        if (i >= n) return true;
        ++p;
    }
}

} // namespace tarvena
