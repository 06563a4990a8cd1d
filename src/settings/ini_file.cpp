/*
 * Holds one settings file as an IniDocument. The constructor or reload reads the file, the Read
 * and Write methods work on the copy in memory, and save writes the whole document back through
 * SafeFileWriter. parseProfileInt turns a stored value into an int.
 */
#include "ini_file.h"

#include "safe_file_writer.h"
#include "tarvena_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>

namespace tarvena {

namespace {

int hexDigit(QChar c) {
    char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

TarvenaError writeError(const QString& path) {
    return TarvenaError(QStringLiteral("Unable to write to %1").arg(path));
}

} // namespace

int parseProfileInt(QStringView text, int defaultValue) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    // The sign comes before the "$" or "0x" prefix, so "-$1" reads as -1.
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    bool hex = false;
    if (i < n && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Nothing after the sign or prefix, as in "-" or "$", gives the default.
    if (i == n) return defaultValue;

    const int base = hex ? 16 : 10;
    // Hexadecimal may use all 32 bits; decimal stops at the int range.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        int d =
            hex ? hexDigit(text[i])
                : (text[i].isDigit() && text[i].unicode() < 128 ? text[i].unicode() - u'0' : -1);
        if (d < 0) return defaultValue;
        magnitude = magnitude * base + static_cast<std::uint64_t>(d);
        // Checked after each digit, so the magnitude never goes past 0xFFFFFFFF * 16 + 15 and
        // cannot wrap.
        if (magnitude > limit) return defaultValue;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // Negation modulo 2^32: "-2147483648" gives 0x80000000 (INT_MIN), and "$FFFFFFFF" gives -1.
    if (negative) bits = 0u - bits;
    return static_cast<int>(bits);
}

IniFile::IniFile(QString path, QString readFrom)
    : path_(std::move(path)), readFrom_(readFrom.isEmpty() ? path_ : std::move(readFrom)) {
    QFile file(QFile::exists(path_) ? path_ : readFrom_);
    // A file that exists but cannot be opened leaves the document empty here, whereas reload
    // throws in that case.
    if (file.open(QIODevice::ReadOnly)) doc_ = IniDocument::fromBytes(file.readAll());
}

QString IniFile::ReadString(QStringView section, QStringView key,
                            const QString& defaultValue) const {
    return doc_.value(section, key).value_or(defaultValue);
}

int IniFile::ReadInteger(QStringView section, QStringView key, int defaultValue) const {
    std::optional<QString> v = doc_.value(section, key);
    return v ? parseProfileInt(*v, defaultValue) : defaultValue;
}

void IniFile::WriteString(QStringView section, QStringView key, QStringView value) {
    doc_.setValue(section, key, value);
}

void IniFile::WriteInteger(QStringView section, QStringView key, int value) {
    doc_.setValue(section, key, QString::number(value));
}

void IniFile::reload() {
    QFile file(QFile::exists(path_) ? path_ : readFrom_);
    // When neither file exists, the document is emptied, so the next save starts a new file.
    if (!file.exists()) {
        doc_ = IniDocument();
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) throw writeError(path_);
    doc_ = IniDocument::fromBytes(file.readAll());
}

void IniFile::save() const {
    // A folder that cannot be made shows up as a failure of the writer below.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    SafeFileWriter file(path_);
    const QByteArray bytes = doc_.toBytes();
    if (!file.open(bytes.size()) || !file.write(bytes) || !file.commit()) throw writeError(path_);
}

} // namespace tarvena
