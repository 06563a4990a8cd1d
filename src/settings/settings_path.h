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

// The settings file beside the executable when that file already exists or its
// folder takes new files; otherwise <configHome>/tarvena/tarvena.ini, so an
// installed program can still keep its settings.
QString SettingsFilePath(const QString& executablePath,
                         const QString& configHome = userConfigHome());

} // namespace tarvena
