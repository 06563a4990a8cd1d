// An INI document kept line by line, so that saving it changes only the values
// written and keeps every other line (comments, unknown sections and keys,
// blank lines) where it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace tarvena {

class IniDocument {
public:
    // Accepts UTF-8 (with or without a byte-order mark); a line that is not
    // valid UTF-8 is read as Windows-1252. Lines end at CR LF, LF or a CR alone.
    static IniDocument fromBytes(const QByteArray& bytes);
    // Every line as it was read, byte for byte with its own line end, whatever
    // its encoding; the lines setValue wrote in UTF-8, ending as most lines of
    // the document did (LF for a new one).
    QByteArray toBytes() const;

    bool isEmpty() const { return lines_.empty(); }

    // The value of the first `key` in the first `section` (both matched ignoring
    // case), with surrounding blanks removed and one pair of enclosing quotes
    // ('…' or "…") taken off; nullopt when the section or key is missing.
    std::optional<QString> value(QStringView section, QStringView key) const;

    // Replaces the value of an existing key in place, or adds the key at the end
    // of its section, or adds the section at the end of the document. Line
    // breaks inside `value` are turned into blanks so the line stays one line.
    void setValue(QStringView section, QStringView key, QStringView value);

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        QString text;
        QByteArray raw; // the bytes read, while asRead
        bool asRead = false;
        QByteArray end; // the line end read (CR LF, LF, CR), empty for none
        Kind kind = Kind::Other;
        QString name; // section name or key name, trimmed
    };
    static Line parseLine(const QString& text);
    // Index of the first header of `section`, or -1.
    int findSection(QStringView section) const;
    // One past the last line of the section whose header is at `header`.
    int sectionEnd(int header) const;

    std::vector<Line> lines_;
    QByteArray marks_; // byte-order marks before the first line
    bool crlf_ = false;
};

} // namespace tarvena
