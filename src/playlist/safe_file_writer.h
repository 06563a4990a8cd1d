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
    // (a process killed mid-save), then creates the temporary file. When the
    // folder takes no new files (no write permission, but the target itself is
    // writable) the target is written in place instead: truncated, written and
    // flushed, which a crash during the save can leave partial.
    bool open();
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

    QString path_;
    QString tempPath_;
    int fd_ = -1;
    bool inPlace_ = false;
    QString error_;
};

} // namespace tarvena
