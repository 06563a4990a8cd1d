#include "ini_document.h"

#include <QStringDecoder>

namespace tarvena {

namespace {

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString decode(const QByteArray& bytes) {
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(view);
    if (!utf8.hasError()) return text;
    // The same 8-bit fallback as the playlist file's.
    QStringDecoder cp1252("windows-1252");
    return cp1252.isValid() ? QString(cp1252(view)) : QString::fromLatin1(view);
}

} // namespace

IniDocument::Line IniDocument::parseLine(const QString& text) {
    Line line{text, Kind::Other, {}};
    QStringView trimmed = QStringView(text).trimmed();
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
    if (eq > 0) {
        line.kind = Kind::Key;
        line.name = trimmed.first(eq).trimmed().toString();
    }
    return line;
}

IniDocument IniDocument::fromBytes(const QByteArray& bytes) {
    IniDocument doc;
    QString text = decode(bytes);
    // Further byte-order marks at the start: written back (as UTF-8 without a
    // mark) they would read as the mark and be dropped, so they go now.
    qsizetype marks = 0;
    while (marks < text.size() && text[marks] == QChar(0xFEFF))
        ++marks;
    text.remove(0, marks);
    doc.crlf_ = text.contains(QLatin1String("\r\n"));
    // CR LF, LF and a CR alone each end a line: a CR kept inside a line would be
    // written back before the line end and read differently the next time.
    const QStringView all(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] != u'\r' && all[i] != u'\n') continue;
        doc.lines_.push_back(parseLine(all.sliced(start, i - start).toString()));
        if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    // The text after the last line break is a line only when it holds something.
    if (start < all.size()) doc.lines_.push_back(parseLine(all.sliced(start).toString()));
    return doc;
}

QByteArray IniDocument::toBytes() const {
    const QString eol = crlf_ ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text;
    for (const Line& line : lines_)
        text += line.text + eol;
    return text.toUtf8();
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
        if (!lines_.empty() && !QStringView(lines_.back().text).trimmed().isEmpty())
            lines_.push_back(Line{});
        lines_.push_back(Line{u'[' + section.toString() + u']', Kind::Section, section.toString()});
        lines_.push_back(Line{key.toString() + u'=' + oneLine, Kind::Key, key.toString()});
        return;
    }
    int end = sectionEnd(header);
    int insertAt = header + 1;
    for (int i = header + 1; i < end; ++i) {
        Line& line = lines_[static_cast<size_t>(i)];
        if (line.kind != Kind::Key) continue;
        if (sameName(line.name, key)) {
            line.text = line.name + u'=' + oneLine; // keeps the key's own spelling
            return;
        }
        insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + insertAt,
                  Line{key.toString() + u'=' + oneLine, Kind::Key, key.toString()});
}

} // namespace tarvena
