#include "jtf_match.h"

#include <gtest/gtest.h>

namespace tarvena {
namespace {

TEST(JTFMatches, FoldsOnlyAToZAndMatchesOneContiguousRun) {
    struct Case {
        const char* entry;
        const char* query;
        bool expected;
    };
    const Case cases[] = {
        {"/music/Artist/Song.MP3", "mp3", true},
        {"/music/Artist/Song.MP3", "MP3", true}, // a pasted capital query folds too
        {"/MUSIC/a.ogg", "music", true},         // folder names count
        {"/music/a.ogg", "", true},
        {"http://radio.example/stream", "radio.ex", true},
        {"/music/Two Words.mp3", "two words", true}, // a space is a space
        {"/music/Two Words.mp3", "two  words", false},
        {"/music/TwoWords.mp3", "two words", false},
        {"/music/a b.mp3", "a*b", false}, // no wildcards
        {"/music/ab.mp3", "ba", false},
        {"short", "shorter", false},
        {"abc", "abc", true},
        {"xxabcabd", "abd", true}, // a failed partial match does not skip the real one
        {"aaaab", "aab", true},
        {"/música/Ábc.mp3", "música", true},
        {"/MÚSICA/x.mp3", "música", false}, // Ú is not folded
        {"/Ä.mp3", "ä", false},
        {"/ä.mp3", "Ä", false},
        {"/K.mp3", "k", true},
        {"/\u212A.mp3", "k", false}, // Kelvin sign is not a K
        {"[@]`{", "@", true},        // characters beside A-Z and a-z stay themselves
        {"@", "`", false},
        {"Z[", "z[", true},
        {"0123456789abcdefXYZ", "fxyz", true},               // across an SSE block boundary
        {"0123456789abcdefghijklmnopqrstuvwxyZ", "z", true}, // last character, long entry
        {"0123456789abcdefghijklmnopqrstuvwxy", "z", false},
        {"😀 song.mp3", "😀 s", true}, // surrogate pairs compare as they are
    };
    for (const Case& c : cases) {
        const QString entry = QString::fromUtf8(c.entry);
        const QString query = QString::fromUtf8(c.query);
        EXPECT_EQ(JTFMatches(entry, foldQueryAZ(query)), c.expected)
            << '"' << c.entry << "\" / \"" << c.query << '"';
    }
}

TEST(JTFMatches, AgreesWithAPlainSearchAtEveryOffset) {
    // A letter at each position of entries of many lengths, against Qt's search
    // on an A-Z-only lowered copy: catches edge errors of the block scan.
    for (int length = 1; length < 40; ++length) {
        for (int at = 0; at < length; ++at) {
            QString entry(length, u'-');
            entry[at] = u'Q';
            if (at + 1 < length) entry[at + 1] = u'r';
            for (const char* q : {"q", "qr", "QR", "-q", "r-"}) {
                const QString query = QString::fromLatin1(q);
                const bool expected = entry.toLower().contains(query.toLower());
                ASSERT_EQ(JTFMatches(entry, foldQueryAZ(query)), expected)
                    << entry.toStdString() << " / " << q;
            }
        }
    }
}

} // namespace
} // namespace tarvena
