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

bool SafeFileWriter::open(qint64 size) {
    discard();
    inPlace_ = false;
    size_ = size;
    removeStaleTemporaryFiles(path_);

    const QByteArray target = encoded(path_);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return fail(EISDIR);
    // A file without write permission is its owner's "leave it as it is",
    // which replacing it in a writable folder would not honour.
    if (exists && ((old.st_mode & 0222) == 0 || ::access(target.constData(), W_OK) != 0)) {
        fail(EACCES);
        error_ = QStringLiteral("The file is read-only; it was left as it is");
        return false;
    }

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

    if (exists && (err == EACCES || err == EPERM || err == EROFS)) return openInPlace();
    return fail(err);
}

// A folder closed to new files: the existing file itself is written, when it
// may be. Never through a link (it would write whatever file the link names),
// and only once the space for the whole new text is reserved, so a full disk
// leaves the old text whole. The old text is overwritten from the start and
// cut to the new length in commit().
bool SafeFileWriter::openInPlace() {
    const int fd = ::open(encoded(path_).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ELOOP) return fail(errno);
        fail(ELOOP);
        error_ = QStringLiteral("The file is a symbolic link in a folder that cannot be written; "
                                "it was left as it is");
        return false;
    }
    if (size_ > 0) {
        if (const int err = ::posix_fallocate(fd, 0, off_t(size_)); err != 0) {
            ::close(fd);
            return fail(err);
        }
    }
    fd_ = fd;
    inPlace_ = true;
    return true;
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
    if (inPlace_) {
        const off_t written = ::lseek(fd_, 0, SEEK_CUR);
        if (written < 0 || ::ftruncate(fd_, written) != 0) return fail(errno);
    }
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
