// The settings object: an INI file on disk read into an IniDocument, typed
// reads with defaults, and an atomic save.
#pragma once

#include "ini_document.h"

#include <QString>
#include <QStringView>

namespace tarvena {

// The integer reader of profile values: leading blanks, an optional sign, then
// decimal digits, or hexadecimal digits after "$", "0x" or "0X"; 32 bits
// (hexadecimal up to FFFFFFFF, taken as two's complement). An empty value,
// any other text, trailing characters or an overflow give `defaultValue`.
int parseProfileInt(QStringView text, int defaultValue);

class IniFile {
public:
    // Reads the file when it exists, else `readFrom` (settings carried over from
    // another place); a missing file reads as empty and nothing is created.
    explicit IniFile(QString path, QString readFrom = {});

    const QString& path() const { return path_; }

    QString ReadString(QStringView section, QStringView key, const QString& defaultValue) const;
    int ReadInteger(QStringView section, QStringView key, int defaultValue) const;
    // Writes go to the document in memory; save() puts them on disk.
    void WriteString(QStringView section, QStringView key, QStringView value);
    void WriteInteger(QStringView section, QStringView key, int value);

    // Reads the file again, so content edited since the last read is kept by the
    // next save. Throws TarvenaError "Unable to write to <path>" when the file
    // exists but cannot be read (saving over it would lose it).
    void reload();
    // Replaces the file through SafeFileWriter (atomic, or in place when the
    // folder takes no new files), creating its folder when needed. Throws
    // TarvenaError "Unable to write to <path>".
    void save() const;

private:
    QString path_;
    QString readFrom_;
    IniDocument doc_;
};

} // namespace tarvena
