#include "safe_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvena {

namespace {

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString randomSuffix() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))]);
    return suffix;
}

void closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Makes a rename in `folder` last through a power cut; a folder that cannot be
// flushed (some file systems refuse) changes nothing about the result.
void syncFolder(const QString& folder) {
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

QString preferredOrFallback(const QString& preferred, const QString& fallback) {
    const QFileInfo info(preferred);
    if (info.isFile()) return preferred;
    if (!info.absoluteDir().exists()) return fallback;
    QTemporaryFile probe(info.absolutePath() + QStringLiteral("/.tarvena-probe-XXXXXX"));
    return probe.open() ? preferred : fallback;
}

SafeFileWriter::SafeFileWriter(QString path) : path_(std::move(path)) {}

SafeFileWriter::~SafeFileWriter() {
    discard();
}

QString SafeFileWriter::temporaryPrefix(const QString& path) {
    return QFileInfo(path).fileName() + QStringLiteral(".tmp-");
}

void SafeFileWriter::removeStaleTemporaryFiles(const QString& path) {
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    const QString prefix = temporaryPrefix(path);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix)) continue;
        const QByteArray file = encoded(folder.filePath(name));
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // The lock is free only when no living writer holds the file.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(file.constData());
        ::close(fd);
    }
}

bool SafeFileWriter::fail(int err) {
    error_ = qt_error_string(err);
    discard();
    return false;
}

void SafeFileWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempPath_.isEmpty()) ::unlink(encoded(tempPath_).constData());
    tempPath_.clear();
}

bool SafeFileWriter::open() {
    discard();
    inPlace_ = false;
    removeStaleTemporaryFiles(path_);

    const QByteArray target = encoded(path_);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return fail(EISDIR);

    const QString prefix = QFileInfo(path_).absoluteDir().filePath(temporaryPrefix(path_));
    int err = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString temp = prefix + randomSuffix();
        const QByteArray name = encoded(temp);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            err = errno;
            if (err == EEXIST) continue;
            break;
        }
        struct stat mine {};
        // A cleanup in another process may have taken the file for stale between
        // its creation and the lock: then it is gone from the folder, try again.
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &mine) != 0 || mine.st_nlink == 0) {
            err = EEXIST;
            ::close(fd);
            continue;
        }
        if (exists) ::fchmod(fd, old.st_mode & 07777); // the new file keeps the old one's mode
        fd_ = fd;
        tempPath_ = temp;
        return true;
    }

    // A folder closed to new files: write the existing file itself when it may be written.
    if (exists && (err == EACCES || err == EPERM || err == EROFS)) {
        const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (::ftruncate(fd, 0) != 0) {
                closeKeepingErrno(fd);
                return fail(errno);
            }
            fd_ = fd;
            inPlace_ = true;
            return true;
        }
    }
    return fail(err);
}

bool SafeFileWriter::write(QByteArrayView bytes) {
    if (fd_ < 0) return fail(EBADF);
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, std::size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= n;
    }
    return true;
}

bool SafeFileWriter::commit() {
    if (fd_ < 0) return fail(EBADF);
    if (::fsync(fd_) != 0) return fail(errno);
    if (!inPlace_) {
        // Renamed while still locked, so no cleanup can take it for stale first.
        if (::rename(encoded(tempPath_).constData(), encoded(path_).constData()) != 0)
            return fail(errno);
        tempPath_.clear();
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(errno);
    if (!inPlace_) syncFolder(QFileInfo(path_).absolutePath());
    return true;
}

} // namespace tarvena
