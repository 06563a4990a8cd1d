// Load and save of generated playlists of 10,000 and 1,000,000 entries (paths of
// about 60 characters). Budgets: 10,000 load in < 20 ms; 1,000,000 load and save
// in < 0.5 s each. Prints the best of several runs (wall clock and CPU time, warm page
// cache) and the page faults of the first load, the bulk of its cost.
#include "playlist.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

QStringList generate(int count) {
    static const char* artists[] = {"Adrián Soler", "The Night Owls", "Kōji Mori",
                                    "Ensemble Viento"};
    QStringList entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        entries << QStringLiteral("/home/user/Music/%1/Album %2/%3 - Track title.mp3")
                       .arg(QString::fromUtf8(artists[i % 4]))
                       .arg(i % 113, 3, 10, QLatin1Char('0'))
                       .arg(i, 7, 10, QLatin1Char('0'));
    }
    return entries;
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Figure {
    double wallMs = 1e30; // best of the runs
    double cpuMs = 1e30;  // the process's CPU time, best of the runs (the machine may be shared)
};

template <typename F> Figure best(int runs, F&& work) {
    Figure f;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        const double cpuStart = cpuMs();
        work();
        f.cpuMs = std::min(f.cpuMs, cpuMs() - cpuStart);
        f.wallMs = std::min(
            f.wallMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return f;
}

} // namespace

// What merely touching `bytes` of fresh memory costs here: loading a list has to
// fill about as much memory with its entries, so this is the floor for a first load.
Figure firstTouch(qint64 bytes) {
    return best(3, [&] {
        void* p = mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        std::memset(p, 1, std::size_t(bytes));
        munmap(p, std::size_t(bytes));
    });
}

int main(int argc, char** argv) {
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/playlist_io-XXXXXX"
                               : QDir::tempPath() + "/playlist_io-XXXXXX");
    const QString path = dir.filePath("tarvena.list");
    std::printf("%-9s %8s | %9s %9s | %9s %9s | %9s %9s | %9s %9s | %s\n", "entries", "file MB",
                "save ms", "cpu ms", "1st load", "cpu ms", "load ms", "cpu ms", "touch ms",
                "cpu ms", "budget ms");
    for (int count : {10000, 1000000}) {
        tarvena::Playlist source;
        source.append(generate(count));
        const int runs = count > 100000 ? 5 : 20;
        const Figure save = best(runs, [&] { source.SavePlaylist(path); });
        const qint64 fileBytes = QFileInfo(path).size();
        int loaded = 0;
        std::vector<Figure> loads;
        long firstLoadFaults = 0;
        for (int r = 0; r < runs; ++r) {
            auto target = std::make_unique<tarvena::Playlist>();
            const long faultsBefore = minorFaults();
            loads.push_back(best(1, [&] { target->LoadPlaylist(path); }));
            if (r == 0) firstLoadFaults = minorFaults() - faultsBefore;
            loaded = target->count();
        }
        if (loaded != count) {
            std::fprintf(stderr, "loaded %d of %d entries\n", loaded, count);
            return 1;
        }
        Figure bestLoad;
        for (const Figure& f : loads) {
            bestLoad.wallMs = std::min(bestLoad.wallMs, f.wallMs);
            bestLoad.cpuMs = std::min(bestLoad.cpuMs, f.cpuMs);
        }
        const Figure touch = firstTouch(fileBytes);
        std::printf("%-9d %8.1f | %9.1f %9.1f | %9.1f %9.1f | %9.1f %9.1f | %9.1f %9.1f | %s\n",
                    count, double(fileBytes) / 1e6, save.wallMs, save.cpuMs, loads[0].wallMs,
                    loads[0].cpuMs, bestLoad.wallMs, bestLoad.cpuMs, touch.wallMs, touch.cpuMs,
                    count > 100000 ? "500 each" : "20 (load)");
        std::printf("          first load: %ld page faults\n", firstLoadFaults);
    }
    std::printf(
        "save and load: best of the runs; 1st load: the first, into fresh memory;\n"
        "touch: writing file-size bytes of fresh memory once, the floor of a first load.\n");
    return 0;
}
