// Replacing a file so that a crash, a kill or a power cut at any moment leaves
// either the old or the new content, never a mix: the new content goes to a
// temporary file beside the target, is flushed to disk and renamed over it.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace tarvena {

// Where a file the program saves is kept: `preferred` when that file exists or
// its folder takes new files (tried by creating one: the permission bits alone
// do not tell for root or a read-only mount), otherwise `fallback`.
QString preferredOrFallback(const QString& preferred, const QString& fallback);

class SafeFileWriter {
public:
    explicit SafeFileWriter(QString path);
    ~SafeFileWriter(); // without commit(): the target stays as it was
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Removes temporary files that earlier saves of this target left behind
    // (a process killed mid-save), then creates the temporary file. A target
    // without write permission is refused and left alone. When the folder takes
    // no new files but the target may be written, the target is written in
    // place instead: never through a symbolic link, and only after the space
    // for `size` bytes (the whole new content) is reserved, so a full disk
    // fails here with the old content whole. A crash during an in-place save
    // can still leave it partial.
    bool open(qint64 size);
    bool write(QByteArrayView bytes);
    // Flushes the content to disk and puts it in place.
    bool commit();

    bool writesInPlace() const { return inPlace_; }
    QString errorString() const { return error_; }

    // Temporary files of saves of `path` whose writer is gone. A temporary file
    // is locked (flock) while its writer lives, so one being written by a
    // running process is never taken for stale.
    static void removeStaleTemporaryFiles(const QString& path);
    // The name pattern of those temporary files: "<target>.tmp-" and six characters.
    static QString temporaryPrefix(const QString& path);

private:
    bool fail(int err);
    void discard();
    bool openInPlace();

    QString path_;
    QString tempPath_;
    int fd_ = -1;
    qint64 size_ = 0;
    bool inPlace_ = false;
    QString error_;
};

} // namespace tarvena
