// Time of one jump-to-file keystroke: the refilter of the result list over the
// whole playlist, for one-letter and five-letter queries, over 100,000 and
// 1,000,000 generated entries shaped like real music paths and stream
// addresses. Prints the median and the slowest of repeated runs.
// Budget: under 50 ms per keystroke at 1,000,000 entries.
#include "jump_results.h"
#include "playlist.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarvena;

// CPU time of this thread: on a shared machine it shows the work apart from waiting.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<QString> generateEntries(int count) {
    static const char* words[] = {"Night",  "Love",   "Blue",   "River", "Shadow", "Golden",
                                  "Summer", "Dream",  "Fire",   "Stone", "Heart",  "Road",
                                  "City",   "Winter", "Light",  "Ocean", "Dance",  "Silver",
                                  "Echo",   "Wild",   "Mañana", "Über",  "Café",   "Morning"};
    static const char* exts[] = {"mp3", "mp3", "mp3", "ogg", "flac", "wav", "wma"};
    std::mt19937 rng(1234);
    auto word = [&] { return QString::fromUtf8(words[rng() % std::size(words)]); };
    std::vector<QString> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (i % 500 == 7) {
            entries.push_back(QStringLiteral("http://radio%1.example.net:8000/%2.mp3")
                                  .arg(i % 97)
                                  .arg(word().toLower()));
            continue;
        }
        entries.push_back(QStringLiteral("/home/user/Music/%1 %2/%3 - %4 %5/%6 - %7 %8 %9.%10")
                              .arg(word(), word())
                              .arg(1960 + static_cast<int>(rng() % 60))
                              .arg(word(), word())
                              .arg(static_cast<int>(rng() % 20) + 1, 2, 10, QLatin1Char('0'))
                              .arg(word(), word(), word())
                              .arg(QString::fromLatin1(exts[rng() % std::size(exts)])));
    }
    return entries;
}

void measure(int count) {
    // Through the playlist file, as the program loads it (entries laid out in load order).
    std::vector<QString> loaded;
    decodePlaylistInto(encodePlaylist(generateEntries(count)), loaded);
    Playlist playlist;
    playlist.append(std::move(loaded));
    JumpResultsModel model(playlist);
    qsizetype chars = 0;
    for (const QString& e : playlist.entries())
        chars += e.size();
    std::printf("%d entries, %.1f characters each on average\n", count,
                static_cast<double>(chars) / count);

    const char* queries[] = {"a", "z", "q", "night", "ocean", "zzqzz"};
    for (const char* q : queries) {
        const QString query = QString::fromLatin1(q);
        std::vector<double> ms, cpu;
        const int runs = count >= 1000000 ? 15 : 40;
        for (int run = 0; run < runs; ++run) {
            model.refilter(QString()); // every keystroke starts from another query
            const double cpuStart = threadCpuMs();
            const auto start = std::chrono::steady_clock::now();
            model.refilter(query);
            const auto end = std::chrono::steady_clock::now();
            cpu.push_back(threadCpuMs() - cpuStart);
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(ms.begin(), ms.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("  query %-7s %8d matches   wall: median %7.2f ms, slowest %7.2f ms   "
                    "cpu: median %7.2f ms\n",
                    (std::string("\"") + q + "\"").c_str(), model.count(), ms[ms.size() / 2],
                    ms.back(), cpu[cpu.size() / 2]);
    }
}

} // namespace

int main() {
    std::printf("load average at start: ");
    std::fflush(stdout);
    std::system("cut -d' ' -f1-3 /proc/loadavg");
    measure(100000);
    measure(1000000);
    return 0;
}
