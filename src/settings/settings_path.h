// Where the settings file lives.
#pragma once

#include <QString>

namespace tarvena {

// The executable's path with its extension replaced by ".ini" (added when it
// has none): "/opt/x/tarvena" -> "/opt/x/tarvena.ini".
QString settingsFileBesideExecutable(const QString& executablePath);

// The folder for per-user settings: $XDG_CONFIG_HOME when it is an absolute
// path, otherwise $HOME/.config.
QString userConfigHome();

// Where the settings are saved (`path`) and read from (`readFrom`). The file
// beside the executable when a save can replace it (see SafeFileWriter);
// otherwise <configHome>/tarvena/tarvena.ini, so an installed program can still
// keep its settings. Until that file exists, a file beside the executable that
// cannot be saved is still read, once, as the settings to start from.
struct SettingsFiles {
    QString path;
    QString readFrom;
};
SettingsFiles settingsFiles(const QString& executablePath,
                            const QString& configHome = userConfigHome());
// settingsFiles(…).path
QString SettingsFilePath(const QString& executablePath,
                         const QString& configHome = userConfigHome());

} // namespace tarvena
