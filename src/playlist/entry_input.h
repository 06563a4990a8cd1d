// Entries as they come in from outside (the command line, MPRIS, drops, the
// clipboard): what may be stored, and how an argument or a URI becomes an entry.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tarvena {

// False for text holding a NUL, CR, LF or U+2028: the playlist file ends an
// entry at each of them, so such an entry would split or cut the list at the
// next load. Such entries are refused where they come in, never stored.
bool isStorableEntry(QStringView entry);

// An address with a scheme the engine streams (http, https, ftp, mms, mmsh,
// mmst) followed by "://".
bool isStreamAddress(QStringView text);

// A command-line argument as an entry: a stream address as given, a "file:" URL
// as its path, anything else as a local path made absolute against the working
// folder. Nullopt (with `why` set) for an address of another scheme and for
// text that cannot be stored.
std::optional<QString> entryFromArgument(const QString& argument, QString* why = nullptr);

// An MPRIS OpenUri argument as an entry: only URIs, that is a stream address or
// a "file:" URL of an absolute path; nullopt for anything else (relative paths
// included: a remote caller's working folder is not ours).
std::optional<QString> entryFromUri(const QString& uri);

// The command line after the program's name. "--help" and "--version" answer
// and end the program; "--" ends the options; every other argument is a file
// or an address, whatever it begins with.
struct CommandLine {
    enum class Action { Run, Help, Version } action = Action::Run;
    QStringList entries;
    QStringList refused; // one line each: the argument and why it was left out
};
CommandLine parseCommandLine(const QStringList& arguments);

// What "--help" prints.
QString commandLineHelp();

} // namespace tarvena
