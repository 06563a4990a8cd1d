// Importing M3U and PLS playlist files: what each line gives, and a dropped
// playlist file appending its entries in its place.
#include "folder_scan.h"
#include "playlist.h"
#include "playlist_import.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using tarvena::parsePlaylistFile;

// Parses text as M3U (the third argument is false; the PLS test passes true), with /music/lists as
// the folder that relative entries are joined to. utf8 forces UTF-8 decoding.
QStringList m3u(const QByteArray& text, bool utf8 = false) {
    return parsePlaylistFile(text, QStringLiteral("/music/lists"), false, utf8);
}

TEST(PlaylistImport, M3uLinesAndWhatEachGives) {
    const QByteArray text = "\xEF\xBB\xBF#EXTM3U\r\n"
                            "#EXTINF:123,Artist - Title\r\n"
                            "a.mp3\r\n"
                            "\r\n"
                            "   \t\n"
                            "../other/b.flac  \n"
                            "sub/./c.opus\n"
                            "/abs/d.ogg\n"
                            "http://radio.example:8000/live?x=1#frag\n"
                            "MMSH://radio.example/wma\n"
                            "file:///abs/e%20f.wav\n"
                            "file://otherhost/x.mp3\n" // not local: left out
                            "file:///abs/g%0Ah.mp3\n"  // a line break inside: left out
                            "nested.m3u8\n"            // not followed, not appended
                            "http://radio.example/list.pls\n"
                            "C:\\Music\\g.mp3\n" // a path, relative here
                            ":/res.mp3\n"        // not a Qt resource: relative
                            "# a comment\n"
                            "last.m4a"; // no final line break
    // The mark, # lines and blank or space-only lines give nothing. Trailing spaces are cut, and
    // "." and ".." are resolved. URLs with a scheme are kept verbatim, scheme case included. A
    // local file URL becomes a path with %20 decoded. A file URL naming a host or decoding to a
    // line break is dropped, as is any entry naming another playlist, local or remote.
    // Drive-letter and ":/" paths are plain relative paths here.
    EXPECT_EQ(
        m3u(text),
        (QStringList{"/music/lists/a.mp3", "/music/other/b.flac", "/music/lists/sub/c.opus",
                     "/abs/d.ogg", "http://radio.example:8000/live?x=1#frag",
                     "MMSH://radio.example/wma", "/abs/e f.wav", "/music/lists/C:\\Music\\g.mp3",
                     "/music/lists/:/res.mp3", "/music/lists/last.m4a"}));
}

TEST(PlaylistImport, TextEncodings) {
    // Valid UTF-8 is UTF-8; anything else in an .m3u is Windows-1252.
    EXPECT_EQ(m3u("/m/\xC3\xB1"
                  "and\xC3\xBA.mp3"),
              QStringList{QString::fromUtf8("/m/ñandú.mp3")});
    // \xF1 and \xFA are not valid UTF-8, so the line falls back to Windows-1252, where \x80 is €.
    EXPECT_EQ(m3u("/m/\xF1"
                  "and\xFA \x80.mp3"),
              QStringList{QString::fromUtf8("/m/ñandú €.mp3")});
    // An .m3u8 is UTF-8 whatever it holds.
    EXPECT_EQ(m3u("/m/\xF1.mp3", true), QStringList{QString::fromUtf8("/m/\uFFFD.mp3")});
    // Lines holding a NUL or a line separator would split the playlist file.
    EXPECT_EQ(m3u(QByteArray("/m/a") + '\0' +
                  "b.mp3\n/m/c\xE2\x80\xA8"
                  "d.mp3\n/m/ok.mp3"),
              QStringList{"/m/ok.mp3"});
}

// Entries come in the order of their numbers, compared as numbers so 10 follows 2. The key ignores
// case and spaces around "=". A repeated number keeps its first value. Keys without a valid number
// and empty values are skipped, nested playlists are dropped, and other keys are ignored.
TEST(PlaylistImport, PlsFilesInTheOrderOfTheirNumbers) {
    const QByteArray text = "[playlist]\n"
                            "NumberOfEntries=4\n"
                            "File2=http://radio.example/2\n"
                            "Title2=Second\n"
                            "file10 = ten.mp3\n"
                            "File1=one.flac\n"
                            "Length1=-1\n"
                            "File1=ignored.mp3\n" // a number twice keeps its first
                            "File=nonumber.mp3\n"
                            "Filex3=bad.mp3\n"
                            "File4=\n"
                            "File5=inner.pls\n"
                            "Version=2\n";
    EXPECT_EQ(parsePlaylistFile(text, "/p", true, false),
              (QStringList{"/p/one.flac", "http://radio.example/2", "/p/ten.mp3"}));
}

TEST(PlaylistImport, ExpandsLocalPlaylistFilesOnlyAndNeverListsThem) {
    testsupport::TempDir tmp;
    const QString folder = QString::fromStdString(tmp.path().string());
    testsupport::writeFile(tmp / "l.M3U", "#EXTM3U\nx.mp3\nl.M3U\n");
    testsupport::writeFile(tmp / "p.pls", "[playlist]\nFile1=y.ogg\n");
    // Local playlist files are replaced in place by their entries, matched by extension in any
    // case. The list that names itself is neither followed nor listed. A playlist URL stays as an
    // ordinary entry, and paths that do not exist give nothing.
    EXPECT_EQ(tarvena::expandPlaylistFiles({"/a.mp3", folder + "/l.M3U", "http://h/s.m3u",
                                            folder + "/p.pls", folder + "/missing.m3u",
                                            folder + "/folder.pls"}),
              (QStringList{"/a.mp3", folder + "/x.mp3", "http://h/s.m3u", folder + "/y.ogg"}));
}

TEST(PlaylistImport, ADroppedPlaylistFileAppendsItsEntries) {
    testsupport::TempDir tmp;
    const QString folder = QString::fromStdString(tmp.path().string());
    std::filesystem::create_directories(tmp / "A");
    testsupport::writeFile(tmp / "A/b.mp3", "");
    testsupport::writeFile(tmp / "list.m3u8", "#EXTM3U\n#EXTINF:1,x\nA/b.mp3\nhttp://r/s\n");
    testsupport::writeFile(tmp / "radio.pls", "[playlist]\nFile1=http://r/t\n");
    tarvena::Playlist list;
    // The folder is scanned for its file, both playlists are expanded in place, and x.wav is kept
    // even though no such file was written. The drop order is kept throughout.
    const auto r = tarvena::AcceptFiles(
        list, {folder + "/list.m3u8", folder + "/A", folder + "/radio.pls", folder + "/x.wav"});
    EXPECT_TRUE(r.startsPlayback());
    QStringList entries;
    for (const QString& e : list.entries())
        entries.append(e);
    EXPECT_EQ(entries, (QStringList{folder + "/A/b.mp3", "http://r/s", folder + "/A/b.mp3",
                                    "http://r/t", folder + "/x.wav"}));
}

} // namespace
