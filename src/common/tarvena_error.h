// The error every subsystem raises for a failed operation.
#pragma once

#include <QString>

#include <stdexcept>

namespace tarvena {

// An error raised by an operation; the application shows its text in the
// error report and goes on with the next event.
class TarvenaError : public std::runtime_error {
public:
    explicit TarvenaError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

} // namespace tarvena
