/*
 * Splits the settings bytes into lines that each keep their raw bytes, decoded text and line end.
 * Each line is classed as a header, a key or other, and is written back unchanged unless setValue
 * rewrote or added it. value and setValue find a section through findSection and sectionEnd, so
 * only the first header of a name is used, and its keys run up to the next header of any name.
 */
#include "ini_document.h"

#include <QStringDecoder>

namespace tarvena {

namespace {

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Each line on its own: UTF-8 when it is valid UTF-8, otherwise the same 8-bit
// fallback as the playlist file's, Windows-1252. A line the program wrote is
// UTF-8 whatever the lines around it hold.
QString decodeLine(QByteArrayView bytes) {
    // Stateless, so the error check covers just this line's bytes, and hasError decides the
    // fallback.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    QStringDecoder cp1252("windows-1252");
    return cp1252.isValid() ? QString(cp1252(bytes)) : QString::fromLatin1(bytes);
}

} // namespace

IniDocument::Line IniDocument::parseLine(const QString& text) {
    Line line{text, {}, false, {}, Kind::Other, {}};
    QStringView trimmed = QStringView(text).trimmed();
    // Blank lines and lines starting with ';' or '#' stay Other. "[]" becomes a section with an
    // empty name, while "[x" without ']' stays Other.
    if (trimmed.isEmpty() || trimmed.front() == u';' || trimmed.front() == u'#') return line;
    if (trimmed.front() == u'[') {
        qsizetype close = trimmed.indexOf(u']');
        if (close > 0) {
            line.kind = Kind::Section;
            line.name = trimmed.sliced(1, close - 1).trimmed().toString();
        }
        return line;
    }
    qsizetype eq = trimmed.indexOf(u'=');
    // A key needs text before '='. "=x" stays Other and is never matched.
    if (eq > 0) {
        line.kind = Kind::Key;
        line.name = trimmed.first(eq).trimmed().toString();
    }
    return line;
}

IniDocument IniDocument::fromBytes(const QByteArray& bytes) {
    IniDocument doc;
    QByteArrayView all(bytes);
    // Byte-order marks at the start are no part of the first line: kept as they are.
    qsizetype marks = 0;
    // Repeated marks are all taken, so a save writes back the same number of them.
    while (all.sliced(marks).startsWith("\xEF\xBB\xBF"))
        marks += 3;
    doc.marks_ = all.first(marks).toByteArray();
    all = all.sliced(marks);
    // One CR LF anywhere makes CR LF the end for every line without one of its own: the new lines,
    // and the last read line when more follow it.
    doc.crlf_ = all.contains("\r\n");
    // CR LF, LF and a CR alone each end a line; each line keeps its own end.
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] != '\r' && all[i] != '\n') continue;
        const qsizetype endLength =
            all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n' ? 2 : 1;
        const QByteArrayView raw = all.sliced(start, i - start);
        Line line = parseLine(decodeLine(raw));
        line.raw = raw.toByteArray();
        line.asRead = true;
        line.end = all.sliced(i, endLength).toByteArray();
        doc.lines_.push_back(std::move(line));
        // Skips the LF of a CR LF so that it does not close an empty line.
        i += endLength - 1;
        start = i + 1;
    }
    // Text after the last line end becomes a line with an empty end, which toBytes leaves unended
    // unless lines are added after it.
    if (start < all.size()) {
        Line line = parseLine(decodeLine(all.sliced(start)));
        line.raw = all.sliced(start).toByteArray();
        line.asRead = true;
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

QByteArray IniDocument::toBytes() const {
    const QByteArray eol = crlf_ ? QByteArray("\r\n") : QByteArray("\n");
    QByteArray out = marks_;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        // A line as it was read is written back byte for byte.
        out += line.asRead ? line.raw : line.text.toUtf8();
        if (!line.end.isEmpty())
            out += line.end;
        else if (!line.asRead || i + 1 < lines_.size())
            out += eol;
    }
    return out;
}

int IniDocument::findSection(QStringView section) const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Kind::Section && sameName(lines_[i].name, section))
            return static_cast<int>(i);
    return -1;
}

int IniDocument::sectionEnd(int header) const {
    size_t i = static_cast<size_t>(header) + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::Section)
        ++i;
    return static_cast<int>(i);
}

std::optional<QString> IniDocument::value(QStringView section, QStringView key) const {
    int header = findSection(section);
    if (header < 0) return std::nullopt;
    for (int i = header + 1, end = sectionEnd(header); i < end; ++i) {
        const Line& line = lines_[static_cast<size_t>(i)];
        if (line.kind != Kind::Key || !sameName(line.name, key)) continue;
        QStringView raw = QStringView(line.text);
        QStringView v = raw.sliced(raw.indexOf(u'=') + 1).trimmed();
        // Quotes come off only as a matching pair: "\"a\"" gives a, while 'a" is kept as written.
        if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
            v = v.sliced(1, v.size() - 2);
        return v.toString();
    }
    return std::nullopt;
}

void IniDocument::setValue(QStringView section, QStringView key, QStringView value) {
    QString oneLine = value.toString();
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');

    int header = findSection(section);
    if (header < 0) {
        // Adds a blank line between the new section and what comes before it, unless the document
        // is empty or already ends blank.
        if (!lines_.empty() && !QStringView(lines_.back().text).trimmed().isEmpty())
            lines_.push_back(Line{});
        lines_.push_back(Line{
            u'[' + section.toString() + u']', {}, false, {}, Kind::Section, section.toString()});
        lines_.push_back(
            Line{key.toString() + u'=' + oneLine, {}, false, {}, Kind::Key, key.toString()});
        return;
    }
    int end = sectionEnd(header);
    int insertAt = header + 1;
    for (int i = header + 1; i < end; ++i) {
        Line& line = lines_[static_cast<size_t>(i)];
        if (line.kind != Kind::Key) continue;
        if (sameName(line.name, key)) {
            // The rewritten line drops the old spacing around '=' and any quotes. With asRead
            // false, toBytes writes it from text in UTF-8.
            line.text = line.name + u'=' + oneLine; // keeps the key's own spelling
            line.asRead = false;
            return;
        }
        // New keys go after the section's last key, ahead of any trailing comments or blank lines.
        // In a section with no keys they go right after the header.
        insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + insertAt,
                  Line{key.toString() + u'=' + oneLine, {}, false, {}, Kind::Key, key.toString()});
}

} // namespace tarvena
