// Saving the two files the program writes, the playlist and the settings: the
// temporary files a killed save leaves behind, and a folder closed to new files.
#include "fixtures.h"
#include "ini_file.h"
#include "playlist.h"
#include "safe_file_writer.h"

#include <gtest/gtest.h>

#include <QString>

#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <sys/file.h>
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
    // Writes fresh content over a file holding "[main]\nfont=<anything>\n".
    std::function<void(const QString& path)> save;
    std::string written; // what save() puts in the file
};

std::ostream& operator<<(std::ostream& os, const Saver& s) {
    return os << s.file;
}

std::vector<Saver> savers() {
    return {
        {"tarvena.list",
         [](const QString& path) {
             Playlist list;
             list.append(QStringList{"a.mp3"});
             list.SavePlaylist(path);
         },
         std::string("\xFF\xFE"
                     "a\0.\0m\0p\0"
                     "3\0\r\0\n\0",
                     16)},
        {"tarvena.ini",
         [](const QString& path) {
             IniFile ini(path);
             ini.WriteString(u"main", u"font", u"Tahoma");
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

    GetParam().save(path());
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
                  GetParam().save(filePath);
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
                  GetParam().save(filePath);
                  return 0;
              }),
              1);
    EXPECT_EQ(readFile(file), GetParam().written);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
    ::chmod(folder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(BothFiles, FileSave, testing::ValuesIn(savers()), [](const auto& info) {
    return std::string(info.param.file) == "tarvena.list" ? "playlist" : "settings";
});

} // namespace
} // namespace tarvena
