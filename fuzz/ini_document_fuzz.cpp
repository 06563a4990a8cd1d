// The settings document: any bytes parse without fault; parse -> write -> parse
// is stable; writing one value reads back as that value and keeps every other
// line (comments, unknown sections and keys) in order.
#include "fuzz_check.h"
#include "ini_document.h"

#include <QList>

using tarvena::IniDocument;

namespace {

QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    return lines;
}

// `before` with at most one line changed and lines added only as a block.
bool keepsOtherLines(const QList<QByteArray>& before, const QList<QByteArray>& after) {
    qsizetype i = 0, j = 0;
    int changed = 0;
    while (i < before.size() && j < after.size()) {
        if (before[i] == after[j]) {
            ++i;
            ++j;
        } else if (i + 1 < before.size() && j + 1 < after.size() && before[i + 1] == after[j + 1] &&
                   changed == 0) {
            ++changed; // the value's own line rewritten
            ++i;
            ++j;
        } else {
            ++j; // an added line
        }
    }
    return i == before.size() || (i + 1 == before.size() && changed == 0);
}

// What value() gives for a value written by setValue(): one line, trimmed, one
// pair of enclosing quotes removed.
QString expectedRead(QString v) {
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    v = v.trimmed();
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.sliced(1, v.size() - 2);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniDocument doc = IniDocument::fromBytes(bytes);
    const QByteArray written = doc.toBytes();
    const IniDocument again = IniDocument::fromBytes(written);
    FUZZ_CHECK(again.toBytes() == written);

    // A key and section from a small alphabet (so they collide with the input's
    // own), the value from the input's last bytes.
    static constexpr char kNames[] = "abAB[]= ;#";
    const auto pick = [&](std::size_t at) { return size > at ? kNames[data[at] % 10] : 'a'; };
    const QString section = QString(QChar(u'a' + (size > 0 ? data[0] % 3 : 0)));
    QString key;
    for (std::size_t i = 1; i < 3; ++i)
        if (QChar c = QLatin1Char(pick(i)); c.isLetter()) key += c;
    if (key.isEmpty()) key = QStringLiteral("k");
    const QString value = QString::fromUtf8(bytes.right(std::min<qsizetype>(size, 12)));

    doc.setValue(section, key, value);
    const QByteArray changed = doc.toBytes();
    const IniDocument reread = IniDocument::fromBytes(changed);
    FUZZ_CHECK(reread.value(section, key) == expectedRead(value));
    FUZZ_CHECK(keepsOtherLines(linesOf(written), linesOf(changed)));
    return 0;
}
