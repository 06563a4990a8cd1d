// The jump-to-file matching rule: the query occurs in the entry as one
// contiguous run, with only the letters A-Z folded to a-z on both sides.
#pragma once

#include <QString>
#include <QStringView>

namespace tarvena {

// The query as it is compared: A-Z turned into a-z, every other character kept.
QString foldQueryAZ(QStringView query);

// True when `foldedQuery` (from foldQueryAZ) occurs in `entry`, comparing with
// A-Z folded; an empty query matches every entry. Allocates nothing.
bool JTFMatches(QStringView entry, QStringView foldedQuery);

} // namespace tarvena
