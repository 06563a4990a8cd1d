// The command line and MPRIS's OpenUri: any arguments give entries that can be
// stored (no line break or NUL) and that are stream addresses or absolute
// paths; "--help" and "--version" count only before "--". The input is UTF-16,
// its arguments separated by U+0001.
#include "entry_input.h"
#include "fuzz_check.h"

#include <QDir>

using namespace tarvena;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const QStringList arguments = unitsOf(data, size).split(QChar(1));
    const CommandLine line = parseCommandLine(arguments);
    const qsizetype end = arguments.indexOf(QStringLiteral("--"));
    const QStringList options = end < 0 ? arguments : arguments.first(end);
    if (line.action == CommandLine::Action::Help)
        FUZZ_CHECK(options.contains(QStringLiteral("--help")));
    if (line.action == CommandLine::Action::Version)
        FUZZ_CHECK(options.contains(QStringLiteral("--version")));
    if (line.action != CommandLine::Action::Run) return 0;
    FUZZ_CHECK(!options.contains(QStringLiteral("--help")) &&
               !options.contains(QStringLiteral("--version")));
    // Every argument but the first "--" is an entry or a refusal.
    FUZZ_CHECK(line.entries.size() + line.refused.size() == arguments.size() - (end < 0 ? 0 : 1));
    for (const QString& entry : line.entries) {
        FUZZ_CHECK(isStorableEntry(entry));
        FUZZ_CHECK(isStreamAddress(entry) || QDir::isAbsolutePath(entry));
    }
    for (const QString& refused : line.refused)
        FUZZ_CHECK(isStorableEntry(refused)); // one line on stderr each
    for (const QString& uri : arguments) {
        const auto entry = entryFromUri(uri);
        if (!entry) continue;
        FUZZ_CHECK(isStorableEntry(*entry));
        FUZZ_CHECK(isStreamAddress(*entry) || QDir::isAbsolutePath(*entry));
    }
    return 0;
}
