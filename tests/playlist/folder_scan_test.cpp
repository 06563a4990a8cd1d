/*
 * Builds real folder trees in a temporary folder and checks the order in which ScanDroppedPaths
 * and FindFileMio list audio files. Each pattern group is searched across the whole tree before
 * the next group starts. Within a group, a folder's own matches come first, in natural order
 * ignoring case, and then its subfolders are searched. naturalLess is checked as a strict order,
 * FolderMasks for its slot layout, and AcceptFiles for how a drop changes a Playlist's entries,
 * indices, counter text and whether playback starts. The helpers makeTree, relative and scan let
 * expectations be written as short names under the temporary root.
 */
#include "folder_scan.h"
#include "playlist.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tarvena::FolderMasks;
using tarvena::ScanDroppedPaths;

namespace {

// Decodes the path's native bytes the same way names read from disk are decoded, so non-ASCII
// names compare equal to the scan's results.
QString q(const fs::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

// Creates empty files (and their folders) below `root`; names ending in '/' are folders.
void makeTree(const fs::path& root, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        fs::path p = root / name;
        // A trailing slash makes an empty folder; for a file, its parent folders are created first
        // so writeFile has somewhere to write.
        if (name.ends_with('/')) {
            fs::create_directories(p);
        } else {
            fs::create_directories(p.parent_path());
            testsupport::writeFile(p, "");
        }
    }
}

// The entries with `root` + '/' taken off the front, to compare with short names.
std::vector<std::string> relative(const QStringList& entries, const fs::path& root) {
    // Entries outside the root keep their full text behind an "<outside>" mark, so a mismatch
    // shows the whole path.
    const QString prefix = q(root) + u'/';
    std::vector<std::string> out;
    for (const QString& e : entries)
        out.push_back(e.startsWith(prefix) ? e.mid(prefix.size()).toStdString()
                                           : "<outside> " + e.toStdString());
    return out;
}

// Drops one path and returns the results as names relative to the root.
std::vector<std::string> scan(const fs::path& root, const fs::path& dropped) {
    return relative(ScanDroppedPaths({q(dropped)}), root);
}

using Names = std::vector<std::string>;

} // namespace

// "A/S/c.mp3" comes before "A/b.ogg" because the mp3 group covers the whole tree before the ogg
// group begins.
TEST(FolderScan, ExampleTreeGroupsByPatternThenDepthFirst) {
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"A/a.mp3", "A/b.ogg", "A/S/c.mp3", "A/S/d.wav"});
    EXPECT_EQ(scan(tmp.path(), tmp / "A"), (Names{"A/a.mp3", "A/S/c.mp3", "A/b.ogg", "A/S/d.wav"}));
}

// The four first kinds keep their groups; each further kind follows as a group
// of its own, in a fixed order, its patterns listed together.
TEST(FolderScan, FurtherKindsFollowAsGroupsInFixedOrder) {
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"A/z.mpc",    "A/y.ape",   "A/x.wv",  "A/w.AIFF",      "A/v.aif",
                          "A/u.m4b",    "A/t.aac",   "A/s.M4A", "A/r.oga",       "A/q.opus",
                          "A/p.flac",   "A/o.wav",   "A/n.wma", "A/m.ogg",       "A/l.mp3",
                          "A/S/k.flac", "A/S/j.mp3", "A/i.m4v", "A/h.flac.part", "A/g.mp4"});
    // m4a, m4b and aac share one slot, so s.M4A, t.aac and u.m4b are sorted together by name
    // rather than by pattern; aif and AIFF are handled the same way. .m4v, .mp4 and ".flac.part"
    // match no pattern and are left out.
    EXPECT_EQ(scan(tmp.path(), tmp / "A"),
              (Names{"A/l.mp3", "A/S/j.mp3", "A/m.ogg", "A/n.wma", "A/o.wav", "A/p.flac",
                     "A/S/k.flac", "A/q.opus", "A/r.oga", "A/s.M4A", "A/t.aac", "A/u.m4b",
                     "A/v.aif", "A/w.AIFF", "A/x.wv", "A/y.ape", "A/z.mpc"}));
}

TEST(FolderScan, WalkOrderOnARicherTree) {
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {
                             "R/z.mp3",
                             "R/notes.txt",
                             "R/cover.jpg",
                             "R/Loud.MP3",
                             "R/.hidden.mp3",
                             "R/x.wav",
                             "R/y.WMA",
                             "R/q.Ogg",
                             "R/mp3",           // no extension: not a match
                             "R/a/deep/d1.mp3", // a's subfolder finished before b
                             "R/a/a1.mp3",      // a's own match before its subfolder
                             "R/b/b1.wma",
                             "R/.secret/s.ogg",    // hidden folder searched
                             "R/Album.mp3/in.mp3", // folder named like an mp3: listed and searched
                             "R/Album.mp3/in.wav",
                             "R/empty/",
                         });
    // Dot-names sort first and case is ignored, which places ".hidden.mp3" before "Album.mp3"
    // before "Loud.MP3". The folder "Album.mp3" matches as an entry and is also searched; "mp3"
    // with no dot and the empty folder add nothing.
    EXPECT_EQ(scan(tmp.path(), tmp / "R"), (Names{
                                               // mp3 group: R's own, then subfolders in order
                                               "R/.hidden.mp3",
                                               "R/Album.mp3",
                                               "R/Loud.MP3",
                                               "R/z.mp3",
                                               "R/a/a1.mp3",
                                               "R/a/deep/d1.mp3",
                                               "R/Album.mp3/in.mp3",
                                               // ogg
                                               "R/q.Ogg",
                                               "R/.secret/s.ogg",
                                               // wma
                                               "R/y.WMA",
                                               "R/b/b1.wma",
                                               // wav
                                               "R/x.wav",
                                               "R/Album.mp3/in.wav",
                                           }));
}

// Dropped paths keep their order, and duplicates stay. A dropped file is added as given even when
// it is not audio or does not exist. A folder with no matches adds nothing, and a trailing slash
// on a folder still yields "A/1.mp3".
TEST(FolderScan, DropKeepsItsOrderAndAddsFilesUnchanged) {
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"A/1.mp3", "B/2.ogg", "notes.txt", "NoAudio/readme.md", "NoAudio/sub/"});
    const QStringList dropped{q(tmp / "notes.txt"), q(tmp / "B"),         q(tmp / "NoAudio"),
                              q(tmp / "A") + u'/',  q(tmp / "notes.txt"), q(tmp / "missing.mp3")};
    EXPECT_EQ(relative(ScanDroppedPaths(dropped), tmp.path()),
              (Names{"notes.txt", "B/2.ogg", "A/1.mp3", "notes.txt", "missing.mp3"}));
    EXPECT_TRUE(ScanDroppedPaths({q(tmp / "NoAudio")}).isEmpty());
    EXPECT_TRUE(ScanDroppedPaths({}).isEmpty());
}

// A dropped link is not followed. Each becomes a single entry spelled exactly as dropped, trailing
// slash included, even when it points to a folder or to nothing.
TEST(FolderScan, DroppedLinksAreOneEntryEach) {
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"A/1.mp3", "song.mp3"});
    fs::create_symlink(tmp / "song.mp3", tmp / "link-to-file");
    fs::create_directory_symlink(tmp / "A", tmp / "link-to-folder");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    EXPECT_EQ(relative(ScanDroppedPaths({q(tmp / "link-to-file"), q(tmp / "link-to-folder"),
                                         q(tmp / "link-to-folder") + u'/', q(tmp / "dangling")}),
                       tmp.path()),
              (Names{"link-to-file", "link-to-folder", "link-to-folder/", "dangling"}));
}

// Inside the walk, folder links are followed, but each real folder is entered only once: "up",
// "a-again" and "self" lead back to folders already entered and add nothing. The file link matches
// as a .wav, and the broken link is skipped.
TEST(FolderScan, LinksInsideTheWalkAreFollowedOnceAndCyclesEnd) {
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"Outside/o.mp3", "R/a/a.mp3", "R/b/b.ogg", "song.wav"});
    fs::create_directory_symlink(tmp / "Outside", tmp / "R" / "ext");           // followed
    fs::create_directory_symlink(tmp / "R", tmp / "R" / "a" / "up");            // cycle to the top
    fs::create_directory_symlink(tmp / "R" / "a", tmp / "R" / "b" / "a-again"); // a: entered
    fs::create_directory_symlink(tmp / "R" / "b", tmp / "R" / "b" / "self");    // cycle to itself
    fs::create_symlink(tmp / "song.wav", tmp / "R" / "linked.wav");             // a file link
    fs::create_symlink(tmp / "nowhere", tmp / "R" / "broken");                  // not a folder
    EXPECT_EQ(scan(tmp.path(), tmp / "R"),
              (Names{"R/a/a.mp3", "R/ext/o.mp3", "R/b/b.ogg", "R/linked.wav"}));
}

// A path over 600 characters comes back whole, both from a folder scan and when the file itself is
// dropped.
TEST(FolderScan, PathsAreNeverCut) {
    testsupport::TempDir tmp;
    const std::string longName(200, 'x');
    const fs::path deep = tmp / longName / longName / longName; // > 600 characters
    makeTree(tmp.path(), {longName + "/" + longName + "/" + longName + "/" + longName + ".mp3"});
    const QString folder = q(deep);
    ASSERT_GT(folder.size(), 600);
    const QStringList fromFolder = ScanDroppedPaths({folder});
    ASSERT_EQ(fromFolder.size(), 1);
    EXPECT_EQ(fromFolder[0], folder + u'/' + QString::fromStdString(longName) + ".mp3");
    EXPECT_TRUE(QFile::exists(fromFolder[0]));
    EXPECT_EQ(ScanDroppedPaths({fromFolder[0]}), fromFolder); // a long file path, whole
}

// QFile::exists on the result shows that the decoded name opens the same file on disk.
TEST(FolderScan, NamesAreDecodedFromTheLocaleEncoding) {
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"F/café.mp3", "F/日本/曲.ogg"});
    const QStringList entries = ScanDroppedPaths({q(tmp / "F")});
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[0].endsWith(QStringLiteral("/F/café.mp3")));
    EXPECT_TRUE(entries[1].endsWith(QStringLiteral("/F/日本/曲.ogg")));
    EXPECT_TRUE(QFile::exists(entries[1]));
}

// The fixed seed gives a reproducible creation order that differs from the sorted one, so the scan
// must do the sorting itself. Digit runs compare by value (2 before 10), and "_intro" sorts before
// any digit.
TEST(FolderScan, NaturalOrderIgnoringCaseWithinAFolder) {
    testsupport::TempDir tmp;
    const Names sorted{"_intro.mp3",  "1 a.mp3",       "01 b.mp3",   "2.mp3",
                       "10.mp3",      "Track1.mp3",    "track2.mp3", "TRACK9.mp3",
                       "track10.mp3", "track010b.mp3", "Zed.mp3",    "zed2.mp3"};
    Names shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<std::string> files;
    for (const std::string& n : shuffled)
        files.push_back("N/" + n);
    makeTree(tmp.path(), files);
    Names expected;
    for (const std::string& n : sorted)
        expected.push_back("N/" + n);
    EXPECT_EQ(scan(tmp.path(), tmp / "N"), expected);
}

// Each pair is checked in both directions and against itself, because sorting needs an irreflexive
// and asymmetric comparison. Ties that ignore case fall back to case ("A" before "a"), leading
// zeros decide "01" before "1", and digit runs longer than 64 bits still compare by value.
TEST(FolderScan, NaturalLessIsAStrictOrder) {
    struct Case {
        const char* a;
        const char* b;
    };
    // Each pair: a comes strictly before b.
    const Case cases[] = {
        {"track2", "track10"},
        {"Track2", "track10"},
        {"a", "B"},
        {"b", "C1"},
        {"x9", "x10"},
        {"x10", "x10a"},
        {"x1y", "x01z"},
        {"01", "1"},
        {"A", "a"},
        {"_a", "1"},
        {"a b", "a1"},
        {"a~b", "ab"},
        {"cafe", "café"},
        {"café", "cafes"},
        {"Ärger", "b"},
        {"z", "日"},
        {"9999999999999999999", "10000000000000000000"},
        {"", "0"},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_TRUE(tarvena::naturalLess(a, b)) << c.a << " < " << c.b;
        EXPECT_FALSE(tarvena::naturalLess(b, a)) << c.b << " < " << c.a;
        EXPECT_FALSE(tarvena::naturalLess(a, a)) << c.a;
    }
}

// Slots 0 to 3 hold the first four kinds, slot 7 holds three patterns joined by ';', and slot 12
// holds the ".nil." end marker.
TEST(FolderScan, MaskArrayRules) {
    const tarvena::FolderMaskArray masks = FolderMasks();
    EXPECT_EQ(masks[0], "*.mp3");
    EXPECT_EQ(masks[1], "*.ogg");
    EXPECT_EQ(masks[2], "*.wma");
    EXPECT_EQ(masks[3], "*.wav");
    EXPECT_EQ(masks[7], "*.m4a;*.m4b;*.aac");
    EXPECT_EQ(masks[12], ".nil.");

    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"M/a.flac", "M/b.mp3", "M/track1.MP3", "M/track12.mp3", "M/s/c.flac"});
    // Calls FindFileMio directly with a made-up mask array, so slot handling can be checked apart
    // from FolderMasks.
    auto run = [&](tarvena::FolderMaskArray m) {
        QStringList out;
        tarvena::FindFileMio(q(tmp / "M"), m, out);
        return relative(out, tmp.path());
    };
    // Only the patterns before the end marker are used.
    EXPECT_EQ(run({"*.flac", ".nil.", "*.mp3"}), (Names{"M/a.flac", "M/s/c.flac"}));
    // Other wildcards, ignoring case.
    EXPECT_EQ(run({"TRACK?.mp3", ".nil."}), (Names{"M/track1.MP3"}));
    // Several patterns in one slot form one group, in listing order.
    EXPECT_EQ(run({"*.flac;*.MP3", ".nil."}),
              (Names{"M/a.flac", "M/b.mp3", "M/track1.MP3", "M/track12.mp3", "M/s/c.flac"}));
    // Without an end marker every slot is used (empty ones match nothing).
    EXPECT_EQ(run({"*.mp3", "*.flac"}),
              (Names{"M/b.mp3", "M/track1.MP3", "M/track12.mp3", "M/a.flac", "M/s/c.flac"}));
}

// ---------------------------------------------------------------------------
// A whole drop on the playlist

namespace {

// Copies the playlist's entries into a QStringList so relative can shorten them.
std::vector<std::string> entriesOf(const tarvena::Playlist& list, const fs::path& root) {
    QStringList all;
    for (const QString& e : list.entries())
        all.append(e);
    return relative(all, root);
}

} // namespace

// All five entries arrive in one rowsInserted signal, and the non-audio file "x.txt" is added as
// dropped. The counter becomes "1/5", while CurrentIndex stays 0 and is left for PlayItem to set.
TEST(AcceptFiles, DropOnAnEmptyPlaylistAppendsInOneBatchAndStartsPlayback) {
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"A/a.mp3", "A/b.ogg", "A/S/c.mp3", "A/S/d.wav", "x.txt"});
    tarvena::Playlist list; // as after start-up: CurrentIndex 0, counter "0/0"
    int insertions = 0;
    QObject::connect(&list, &tarvena::Playlist::rowsInserted, [&] { ++insertions; });
    const tarvena::DropResult r = tarvena::AcceptFiles(list, {q(tmp / "A"), q(tmp / "x.txt")});
    EXPECT_TRUE(r.wasEmpty);
    EXPECT_EQ(r.added, 5);
    EXPECT_TRUE(r.startsPlayback());
    EXPECT_EQ(insertions, 1);
    EXPECT_EQ(entriesOf(list, tmp.path()),
              (Names{"A/a.mp3", "A/S/c.mp3", "A/b.ogg", "A/S/d.wav", "x.txt"}));
    EXPECT_EQ(list.LastIndex, 4);
    EXPECT_EQ(list.CurrentIndex, 0) << "PlayItem sets it, not the drop";
    EXPECT_EQ(list.ItemCounterText, "1/5");
}

// Linux allows any byte but '/' and NUL in a name: a line break in one would
// split the playlist file at the next load.
TEST(AcceptFiles, NamesWithALineBreakAreLeftOut) {
    // Names with a line feed or carriage return are dropped whether found in the walk or dropped
    // directly; the second "A/a.mp3" stays as a duplicate.
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"A/a.mp3", "A/b\nc.mp3", "A/d\re.mp3", "f\ng.mp3"});
    tarvena::Playlist list;
    const tarvena::DropResult r =
        tarvena::AcceptFiles(list, {q(tmp / "A"), q(tmp / "f\ng.mp3"), q(tmp / "A/a.mp3")});
    EXPECT_EQ(r.added, 2);
    EXPECT_EQ(entriesOf(list, tmp.path()), (Names{"A/a.mp3", "A/a.mp3"}));
}

// Playback starts only when the list was empty and something was added. When nothing is added,
// LastIndex is count minus one (-1 for an empty list). A non-empty list's counter reads
// CurrentIndex + 1 over the count, so CurrentIndex 1 after adding two to three entries gives
// "2/5". An empty list after delete-all has CurrentIndex -1, so adding two gives "0/2".
TEST(AcceptFiles, CountersAndPlaybackByPlaylistState) {
    testsupport::TempDir tmp;
    makeTree(tmp.path(), {"A/a.mp3", "A/b.wma", "Quiet/readme.txt"});
    struct Case {
        const char* what;
        int before;       // entries already there
        int current;      // CurrentIndex before the drop
        const char* drop; // folder dropped
        bool starts;
        int lastIndex;
        const char* counter;
    };
    const Case cases[] = {
        {"empty at start-up", 0, 0, "A", true, 1, "1/2"},
        {"empty after delete-all", 0, -1, "A", true, 1, "0/2"},
        {"non-empty", 3, 1, "A", false, 4, "2/5"},
        {"nothing to add, empty", 0, 0, "Quiet", false, -1, "0/0"},
        {"nothing to add, non-empty", 3, 2, "Quiet", false, 2, "3/3"},
    };
    for (const Case& c : cases) {
        tarvena::Playlist list;
        for (int i = 0; i < c.before; ++i)
            list.append(QStringLiteral("old%1").arg(i));
        // Runs after the appends so the list's own index fields match its entries before
        // CurrentIndex is set for the case.
        list.CheckIndice();
        list.CurrentIndex = c.current;
        // An empty list starts with the counter text it has at start-up.
        if (c.before == 0) list.ItemCounterText = "0/0";
        const tarvena::DropResult r = tarvena::AcceptFiles(list, {q(tmp / c.drop)});
        EXPECT_EQ(r.startsPlayback(), c.starts) << c.what;
        EXPECT_EQ(r.wasEmpty, c.before == 0) << c.what;
        EXPECT_EQ(list.count(), c.before + r.added) << c.what;
        EXPECT_EQ(list.CurrentIndex, c.current) << c.what;
        EXPECT_EQ(list.LastIndex, c.lastIndex) << c.what;
        EXPECT_EQ(list.ItemCounterText, c.counter) << c.what;
    }
}
