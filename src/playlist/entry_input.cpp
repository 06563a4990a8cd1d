/*
 * Turns text from outside into playlist entries. The scheme is read by hand from the text before
 * the first "://". Known streaming schemes pass unchanged, file: URLs become local paths, and
 * plain arguments are made absolute. entryFromArgument refuses with a reason, entryFromUri only
 * with nullopt. parseCommandLine gathers the accepted entries and one printable refusal line for
 * each argument it leaves out.
 */
#include "entry_input.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tarvena {

namespace {

// The scheme of "scheme://…", or an empty view when the text does not begin so.
QStringView schemeOf(QStringView text) {
    const qsizetype colon = text.indexOf(QLatin1String("://"));
    // A colon position of 0 or below means there is no "://", or one at the very start; either way
    // there is no scheme.
    if (colon <= 0) return {};
    const QStringView scheme = text.first(colon);
    const auto letter = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    if (!letter(scheme.front())) return {};
    for (QChar c : scheme)
        if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
            return {};
    return scheme;
}

bool isFileScheme(QStringView text) {
    return text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

// A file: URL's path; empty for another host than this one.
QString localPathOf(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid() || !parsed.isLocalFile()) return {};
    const QString host = parsed.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    return parsed.path(QUrl::FullyDecoded);
}

QString shown(const QString& argument) {
    QString text;
    for (QChar c : argument) {
        // Controls, DEL and U+2028 are written out as \x{hex} so that a refused argument prints on
        // one line; a tab becomes "\x{9}".
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x2028)
            text += QStringLiteral("\\x{%1}").arg(c.unicode(), 0, 16);
        else
            text += c;
    }
    return text;
}

} // namespace

bool isStorableEntry(QStringView entry) {
    for (QChar c : entry) {
        const char16_t u = c.unicode();
        if (u == 0 || u == u'\r' || u == u'\n' || u == 0x2028) return false;
    }
    return true;
}

bool isStreamAddress(QStringView text) {
    const QStringView scheme = schemeOf(text);
    for (const char* known : {"http", "https", "ftp", "mms", "mmsh", "mmst"})
        if (scheme.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) return true;
    return false;
}

std::optional<QString> entryFromArgument(const QString& argument, QString* why) {
    const auto refuse = [&](const char* reason) -> std::optional<QString> {
        if (why) *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    if (argument.isEmpty()) return refuse("an empty name");
    if (!isStorableEntry(argument)) return refuse("a line break or NUL inside");
    // Stream addresses are kept exactly as typed; no path is made from them.
    if (isStreamAddress(argument)) return argument;
    QString path = argument;
    if (isFileScheme(argument)) {
        path = localPathOf(argument);
        if (path.isEmpty()) return refuse("not a local file");
        // Checked again after decoding, since an escaped %0A becomes a newline only in the decoded
        // path.
        if (!isStorableEntry(path)) return refuse("a line break or NUL inside");
    } else if (!schemeOf(argument).isEmpty()) {
        return refuse("an address of a kind this player does not open");
    }
    return QFileInfo(path).absoluteFilePath();
}

std::optional<QString> entryFromUri(const QString& uri) {
    if (!isStorableEntry(uri)) return std::nullopt;
    if (isStreamAddress(uri)) return uri;
    if (!isFileScheme(uri)) return std::nullopt;
    const QString path = localPathOf(uri);
    // Not QDir::isAbsolutePath: it also takes ":name", a Qt resource, for absolute.
    if (!path.startsWith(u'/') || !isStorableEntry(path)) return std::nullopt;
    return QDir::cleanPath(path);
}

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    // Options are recognised only before "--"; after it, an argument such as "--help" is taken as
    // a file name.
    bool options = true;
    for (const QString& argument : arguments) {
        if (options) {
            if (argument == QLatin1String("--")) {
                options = false;
                continue;
            }
            if (argument == QLatin1String("--help")) {
                // The first --help or --version returns at once, and later arguments are not read;
                // entries gathered before it stay in the result.
                line.action = CommandLine::Action::Help;
                return line;
            }
            if (argument == QLatin1String("--version")) {
                line.action = CommandLine::Action::Version;
                return line;
            }
        }
        QString why;
        if (const auto entry = entryFromArgument(argument, &why))
            line.entries.append(*entry);
        else
            line.refused.append(QStringLiteral("%1: %2, left out").arg(shown(argument), why));
    }
    return line;
}

QString commandLineHelp() {
    return QStringLiteral(
        "Usage: tarvena [--help | --version] [--] [FILE | URL]...\n"
        "A compact always-on-top audio player steered by system-wide hotkeys.\n"
        "\n"
        "FILE and URL (http, https, ftp, mms, mmsh, mmst, or file:) are appended to\n"
        "the playlist and the first of them plays; when tarvena already runs, they\n"
        "go to the running copy. Every argument after \"--\", and every one that is\n"
        "not an option below, is a file or an address.\n"
        "\n"
        "  --help     show this text and exit\n"
        "  --version  show the version and exit\n");
}

} // namespace tarvena
