#include "settings_path.h"

#include "safe_file_writer.h"

#include <QDir>
#include <QFileInfo>

namespace tarvena {

QString settingsFileBesideExecutable(const QString& executablePath) {
    const QFileInfo exe(executablePath);
    const QString name = exe.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.first(dot) : name;
    return QDir(exe.absolutePath()).filePath(base + QStringLiteral(".ini"));
}

QString userConfigHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString SettingsFilePath(const QString& executablePath, const QString& configHome) {
    return preferredOrFallback(settingsFileBesideExecutable(executablePath),
                               QDir(configHome).filePath(QStringLiteral("tarvena/tarvena.ini")));
}

} // namespace tarvena
