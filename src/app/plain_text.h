// Texts from entries, tags and stream titles shown where Qt would take
// anything that looks like markup for rich text (tooltips): an <img> in a file
// name would otherwise load a local file.
#pragma once

#include <QString>
#include <QTextDocument>

namespace tarvena {

// `text` as a tooltip shows it character for character.
inline QString tooltipShowing(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

} // namespace tarvena
