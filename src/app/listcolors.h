// The colours the two list views draw with (the six `color...` variables),
// at the values a first start uses until the settings file says otherwise.
#pragma once

#include <QColor>

namespace tarvena {

struct ListColors {
    QColor colorMainlistBackOdd{0x00, 0x00, 0x00};
    QColor colorMainlistBackEven{0x1E, 0x1E, 0x1E};
    QColor colorMainlistBackHighlight{0x80, 0x80, 0x80};
    QColor colorMainlistFont{0x96, 0x96, 0x96};
    QColor colorMainlistCurrentIndex{0xC8, 0x32, 0x32};
    QColor colorJTFlistCurrentIndex{0x46, 0xC8, 0x46};
};

} // namespace tarvena
