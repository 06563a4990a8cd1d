// Saving the two files the program writes, the playlist and the settings: the
// temporary files a killed save leaves behind, and a folder closed to new files.
#include "fixtures.h"
#include "ini_file.h"
#include "playlist.h"
#include "safe_file_writer.h"
#include "settings_path.h"

#include <gtest/gtest.h>

#include <QString>

#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvena {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

struct Saver {
    const char* file;
    // Writes fresh content of `items` entries (or keys) over a file holding
    // "[main]\nfont=<anything>\n".
    std::function<void(const QString& path, int items)> save;
    std::string written; // what save() of one item puts in the file
};

std::ostream& operator<<(std::ostream& os, const Saver& s) {
    return os << s.file;
}

std::vector<Saver> savers() {
    return {
        {"tarvena.list",
         [](const QString& path, int items) {
             Playlist list;
             list.append(QStringList{"a.mp3"});
             for (int i = 1; i < items; ++i)
                 list.append(QStringLiteral("/music/album %1/track %1.mp3").arg(i));
             list.SavePlaylist(path);
         },
         std::string("\xFF\xFE"
                     "a\0.\0m\0p\0"
                     "3\0\r\0\n\0",
                     16)},
        {"tarvena.ini",
         [](const QString& path, int items) {
             IniFile ini(path);
             ini.WriteString(u"main", u"font", u"Tahoma");
             for (int i = 1; i < items; ++i)
                 ini.WriteString(u"extra", QStringLiteral("key%1").arg(i),
                                 QStringLiteral("a value of some length, number %1").arg(i));
             ini.save();
         },
         "[main]\nfont=Tahoma\n"},
    };
}

class FileSave : public testing::TestWithParam<Saver> {
protected:
    testsupport::TempDir dir;
    fs::path target() const { return dir / GetParam().file; }
    QString path() const { return QString::fromStdString(target().string()); }
};

TEST_P(FileSave, RemovesStaleTemporaryFilesButNotOnesBeingWritten) {
    writeFile(target(), "[main]\nfont=old\n");
    const std::string prefix = target().string() + ".tmp-";
    writeFile(prefix + "Ab3dE9", "left by a killed save");
    writeFile(prefix + "Held01", "being written by a running save");
    writeFile(target().string() + ".backup", "the user's");
    writeFile(prefix + "toolong", "not one of ours");
    // A living writer holds the lock on its temporary file.
    const int held = ::open((prefix + "Held01").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    GetParam().save(path(), 1);
    ::close(held);

    EXPECT_EQ(readFile(target()), GetParam().written);
    EXPECT_FALSE(fs::exists(prefix + "Ab3dE9"));
    EXPECT_TRUE(fs::exists(prefix + "Held01"));
    EXPECT_TRUE(fs::exists(target().string() + ".backup"));
    EXPECT_TRUE(fs::exists(prefix + "toolong"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 4);
}

// Runs `body` in a child process that cannot bypass permission bits (root
// without its capabilities); its exit status.
int runWithoutOverrides(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct none[2] = {};
            if (::syscall(SYS_capset, &header, none) != 0) ::_exit(90);
        }
        int status = 91;
        try {
            status = body();
        } catch (const TarvenaError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            status = 1;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 92;
}

TEST_P(FileSave, FolderClosedToNewFilesWritesTheFileInPlace) {
    const fs::path folder = dir / "installed";
    fs::create_directory(folder);
    const fs::path file = folder / GetParam().file;
    const QString filePath = QString::fromStdString(file.string());
    // Longer than the new content, which must not keep its tail.
    writeFile(file, "[main]\nfont=" + std::string(4096, 'x') + "\n");
    struct stat before {};
    ::stat(file.c_str(), &before);
    ::chmod(folder.c_str(), 0555);

    EXPECT_EQ(runWithoutOverrides([&] {
                  // The folder really is closed to this process.
                  if (::open((folder / "probe").c_str(), O_WRONLY | O_CREAT, 0644) >= 0) return 2;
                  GetParam().save(filePath, 1);
                  return 0;
              }),
              0);
    EXPECT_EQ(readFile(file), GetParam().written);
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino); // the same file, written in place

    // A file that may not be written either: the save fails and the file stays.
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(runWithoutOverrides([&] {
                  GetParam().save(filePath, 1);
                  return 0;
              }),
              1);
    EXPECT_EQ(readFile(file), GetParam().written);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
    ::chmod(folder.c_str(), 0755);
}

// A file without write permission in a folder that takes new files: replacing
// it would pass over the owner's "do not touch". Reported, and left as it is.
TEST_P(FileSave, AReadOnlyFileIsReportedAndLeftAlone) {
    writeFile(target(), "[main]\nfont=old\n");
    ::chmod(target().c_str(), 0444);
    EXPECT_THROW(GetParam().save(path(), 1), TarvenaError) << "as root";
    EXPECT_EQ(runWithoutOverrides([&] {
                  GetParam().save(path(), 1);
                  return 0;
              }),
              1);
    EXPECT_EQ(readFile(target()), "[main]\nfont=old\n");
    struct stat st {};
    ::stat(target().c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

// A file the user has narrowed (here to owner and group) keeps its mode when
// the save replaces it.
TEST_P(FileSave, TheReplacedFileKeepsItsMode) {
    writeFile(target(), "[main]\nfont=old\n");
    ::chmod(target().c_str(), 0640);
    GetParam().save(path(), 1);
    EXPECT_EQ(readFile(target()), GetParam().written);
    struct stat st {};
    ::stat(target().c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// In a folder closed to new files, the target is a link to another file the
// user may write: the in-place save would have rewritten that file.
TEST_P(FileSave, NeverWritesThroughALinkInAFolderClosedToNewFiles) {
    const fs::path folder = dir / "installed";
    fs::create_directory(folder);
    writeFile(dir / "elsewhere", "the user's own file");
    fs::create_symlink(dir / "elsewhere", folder / GetParam().file);
    ::chmod(folder.c_str(), 0555);
    const QString linkPath = QString::fromStdString((folder / GetParam().file).string());
    EXPECT_EQ(runWithoutOverrides([&] {
                  GetParam().save(linkPath, 1);
                  return 0;
              }),
              1);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(readFile(dir / "elsewhere"), "the user's own file");
    EXPECT_TRUE(fs::is_symlink(folder / GetParam().file));
}

// A small file system filled up, the folder closed to new files: the in-place
// save either writes the whole new content or leaves the old one whole (it
// had cut the file at the first block that did not fit).
TEST_P(FileSave, AFullDiskInAFolderClosedToNewFilesKeepsOneWholeFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path mountPoint = dir / "small";
    fs::create_directory(mountPoint);
    const fs::path reference = dir / GetParam().file;
    GetParam().save(QString::fromStdString(reference.string()), 300);
    const std::string whole = readFile(reference);
    const pid_t child = ::fork();
    if (child == 0) {
        // A mount of the child's own, gone with it.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0)
            ::_exit(80);
        const fs::path folder = mountPoint / "installed";
        fs::create_directory(folder);
        const fs::path file = folder / GetParam().file;
        const QString filePath = QString::fromStdString(file.string());
        GetParam().save(filePath, 20);
        const std::string old = readFile(file);
        // Every block left is taken.
        const int filler = ::open((mountPoint / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
        ::chmod(folder.c_str(), 0555);
        const int full = runWithoutOverrides([&] {
            GetParam().save(filePath, 300);
            return 0;
        });
        if (full != 1) ::_exit(81);
        if (readFile(file) != old) ::_exit(82);
        ::unlink((mountPoint / "filler").c_str());
        const int room = runWithoutOverrides([&] {
            GetParam().save(filePath, 300);
            return 0;
        });
        if (room != 0) ::_exit(83);
        ::_exit(readFile(file) == whole ? 0 : 84);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "80 mount, 81 the full save did not fail, 82 the old "
                                         "file changed, 83 the save with room failed, 84 not whole";
}

// Settings beside an installed program that the user cannot write: chosen
// there, every exit failed to save. They go to the user's folder instead, and
// what the old file held carries over once.
TEST(SettingsPlace, AFileBesideTheProgramThatCannotBeSavedIsReadOnceAndLeft) {
    testsupport::TempDir dir;
    const fs::path opt = dir / "opt";
    fs::create_directory(opt);
    writeFile(opt / "tarvena.ini", "[position]\nwidth=400\n; mine\n");
    ::chmod((opt / "tarvena.ini").c_str(), 0444);
    ::chmod(opt.c_str(), 0555);
    const QString executable = QString::fromStdString((opt / "tarvena").string());
    const QString configHome = QString::fromStdString((dir / "config").string());
    const fs::path own = dir / "config" / "tarvena" / "tarvena.ini";

    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(runWithoutOverrides([&] {
                      const SettingsFiles files = settingsFiles(executable, configHome);
                      if (files.path != QString::fromStdString(own.string())) return 2;
                      IniFile ini(files.path, files.readFrom);
                      if (ini.ReadInteger(u"position", u"width", 0) != 400 + run) return 3;
                      ini.reload();
                      ini.WriteInteger(u"position", u"width", 401);
                      ini.save();
                      return 0;
                  }),
                  0)
            << "run " << run;
    }
    EXPECT_EQ(readFile(own), "[position]\nwidth=401\n; mine\n");
    EXPECT_EQ(readFile(opt / "tarvena.ini"), "[position]\nwidth=400\n; mine\n");

    // A file there that can be written in place is still the one used.
    ::chmod(opt.c_str(), 0755);
    ::chmod((opt / "tarvena.ini").c_str(), 0644);
    ::chmod(opt.c_str(), 0555);
    EXPECT_EQ(runWithoutOverrides([&] {
                  return SettingsFilePath(executable, configHome) ==
                                 QString::fromStdString((opt / "tarvena.ini").string())
                             ? 0
                             : 2;
              }),
              0);
    ::chmod(opt.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(BothFiles, FileSave, testing::ValuesIn(savers()), [](const auto& info) {
    return std::string(info.param.file) == "tarvena.list" ? "playlist" : "settings";
});

} // namespace
} // namespace tarvena
