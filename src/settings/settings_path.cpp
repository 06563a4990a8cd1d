#include "settings_path.h"

#include "safe_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvena {

namespace {

// Tries to create a file: the permission bits alone do not tell (root, read-only mounts).
bool folderTakesNewFiles(const QString& folder) {
    if (!QFileInfo(folder).isDir()) return false;
    QTemporaryFile probe(folder + QStringLiteral("/.tarvena-probe-XXXXXX"));
    return probe.open();
}

// What the save (SafeFileWriter) can replace: a file with write permission in
// a folder that takes new files, or in place, a writable file that is no link.
bool canBeSaved(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT && folderTakesNewFiles(QFileInfo(path).absolutePath());
    const bool writable = ::access(name.constData(), W_OK) == 0 && (st.st_mode & 0222) != 0;
    if (!writable) return false;
    return !S_ISLNK(st.st_mode) || folderTakesNewFiles(QFileInfo(path).absolutePath());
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

SettingsFiles settingsFiles(const QString& executablePath, const QString& configHome) {
    const QString beside = settingsFileBesideExecutable(executablePath);
    if (canBeSaved(beside)) return {beside, beside};
    const QString own = QDir(configHome).filePath(QStringLiteral("tarvena/tarvena.ini"));
    // The settings kept beside the program carry over until the first save.
    const bool carryOver =
        !QFileInfo::exists(own) && QFileInfo(beside).isFile() && QFileInfo(beside).isReadable();
    return {own, carryOver ? beside : own};
}

QString SettingsFilePath(const QString& executablePath, const QString& configHome) {
    return settingsFiles(executablePath, configHome).path;
}

} // namespace tarvena
