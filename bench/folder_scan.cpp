// Scans a generated tree of 100,000 files in 1,000 folders the way a dropped folder
// is scanned, and times it next to `find` over the same warm tree.
// Usage: folder_scan [--keep]   (--keep leaves the tree in place and prints its path)
#include "folder_scan.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp, so find runs with this process's environment, including the PATH it is
// looked up in.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Ten top folders, each with 99 album folders below it, make 1,000 folders; every folder gets 100
// files, so the tree holds 100,000 files.
constexpr int kTop = 10, kSub = 99, kFilesPerFolder = 100; // 10 + 10 * 99 = 1,000 folders
// The serial number cycles evenly through these ten, so each gets 10,000 files. find's case-blind
// patterns match seven of them (jpg, txt and flac are left out), which gives 70,000 matching
// files.
const char* const kExtensions[] = {"mp3", "ogg", "wav", "wma",  "MP3",
                                   "Ogg", "jpg", "txt", "flac", "mp3"};

// Makes empty files. serial runs on across folders, so names are unique in the whole tree and the
// extension keeps rotating: serial 13 gets kExtensions[3], "wma". Any file that cannot be created
// ends the program.
void makeFiles(const fs::path& folder, int& serial) {
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i, ++serial) {
        char name[64];
        std::snprintf(name, sizeof name, "Track %d - song %d.%s", i + 1, serial,
                      kExtensions[serial % std::size(kExtensions)]);
        int fd = open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(name);
            std::exit(1);
        }
        close(fd);
    }
}

// Returns the folder count with the top folders included, 10 + 10 * 99 = 1,000; main multiplies it
// by kFilesPerFolder.
int makeTree(const fs::path& root) {
    int serial = 0, folders = 0;
    for (int t = 0; t < kTop; ++t) {
        const fs::path top = root / ("Artist " + std::to_string(t));
        makeFiles(top, serial);
        ++folders;
        for (int s = 0; s < kSub; ++s, ++folders)
            makeFiles(top / ("Album " + std::to_string(s)), serial);
    }
    return folders;
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Wall time and CPU time (user + system, of this process and its waited-for
// children), each the best of three runs. CPU time is the steadier figure on a
// busy machine.
struct Timing {
    // Both start huge, so the first run's figures win the minimum.
    double wall = 1e9, cpu = 1e9;
};

Timing bestOf3(const std::function<void()>& work) {
    Timing best;
    for (int i = 0; i < 3; ++i) {
        // Children's time is included so the spawned find counts. It only shows up after waitpid
        // has reaped the child, which runFind does before returning.
        const double cpuBefore = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
        best.wall = std::min(best.wall, seconds(work));
        best.cpu =
            std::min(best.cpu, cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuBefore);
    }
    return best;
}

// Runs find over `root`; its output goes to `out` (a descriptor).
void runFind(const fs::path& root, int out) {
    std::vector<std::string> args{"find",   root.string(), "-iname", "*.mp3",  "-o",
                                  "-iname", "*.ogg",       "-o",     "-iname", "*.wav",
                                  "-o",     "-iname",      "*.wma"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // find's standard output becomes `out`. dup2 onto descriptor 1 clears close-on-exec, so an
    // O_CLOEXEC descriptor still works here.
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    pid_t pid;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("find");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // A non-zero exit or a death by signal aborts the whole bench, so no timing rests on a failed
    // run.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "find failed\n");
        std::exit(1);
    }
}

// find prints one path per line, so the newline count is the number of matches; on this tree the
// folders never match.
long countFindLines(const fs::path& root) {
    FILE* tmp = std::tmpfile();
    runFind(root, fileno(tmp));
    std::rewind(tmp);
    long lines = 0;
    for (int c; (c = std::fgetc(tmp)) != EOF;)
        lines += c == '\n';
    std::fclose(tmp);
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    std::string pattern = (fs::temp_directory_path() / "tarvena-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern becomes the real folder's path.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;

    int folders = 0;
    const double made = seconds([&] { folders = makeTree(root); });
    std::printf("tree: %s, %d files in %d folders (made in %.1f s)\n", root.c_str(),
                folders * kFilesPerFolder, folders, made);

    // Warm the caches, and check that both find the same number of files.
    const long found = countFindLines(root);
    // The path goes through QFile::decodeName, so the scan gets the root as Qt decodes local file
    // names.
    const QStringList dropped{QFile::decodeName(QByteArray::fromStdString(root.string()))};
    const qsizetype entries = tarvena::ScanDroppedPaths(dropped).size();
    std::printf("entries: ours %lld, find %ld%s\n", static_cast<long long>(entries), found,
                entries == found ? "" : "  MISMATCH");

    // Each timed scan must return the warm-up's count, or the program exits.
    const Timing ours = bestOf3([&] {
        const QStringList result = tarvena::ScanDroppedPaths(dropped);
        if (result.size() != entries) std::exit(1);
    });
    // During timing find writes to /dev/null, so its output is thrown away and costs little.
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const Timing find = bestOf3([&] { runFind(root, devNull); });
    close(devNull);

    // A ratio above 1 means our scan was slower. Only the wall ratio is held to the budget.
    const double ratio = ours.wall / find.wall, cpuRatio = ours.cpu / find.cpu;
    std::printf("wall (best of 3): ours %.1f ms, find %.1f ms, ratio %.2f (budget <= 1.50) %s\n",
                ours.wall * 1e3, find.wall * 1e3, ratio, ratio <= 1.5 ? "OK" : "OVER");
    std::printf("cpu  (best of 3): ours %.1f ms, find %.1f ms, ratio %.2f\n", ours.cpu * 1e3,
                find.cpu * 1e3, cpuRatio);

    if (keep) {
        std::printf("kept: %s\n", root.c_str());
    } else {
        std::error_code ec;
        // The error_code overload reports a failed removal in ec instead of throwing; ec is never
        // checked.
        fs::remove_all(root, ec);
    }
    // The exit status depends only on the two counts agreeing; a time over budget prints OVER but
    // still returns 0.
    return entries == found ? 0 : 1;
}
