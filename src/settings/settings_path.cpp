#include "settings_path.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace tarvena {

namespace {

// Tries to create a file: the permission bits alone do not tell (root, read-only mounts).
bool folderTakesNewFiles(const QString& folder) {
    if (!QFileInfo(folder).isDir()) return false;
    QTemporaryFile probe(folder + QStringLiteral("/.tarvena-probe-XXXXXX"));
    return probe.open();
}

} // namespace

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
    const QString beside = settingsFileBesideExecutable(executablePath);
    const QFileInfo info(beside);
    if (info.isFile() || folderTakesNewFiles(info.absolutePath())) return beside;
    return QDir(configHome).filePath(QStringLiteral("tarvena/tarvena.ini"));
}

} // namespace tarvena
