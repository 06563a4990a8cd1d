// The error report: every error that ends an event handler is shown to the
// user in one message box (caption "tarvena", stop icon, OK) and the program
// goes on with the next event.
//
// For tests and headless runs: when TARVENA_ERROR_LOG names a file, each report
// (and each fatal start-up message) is appended to it, one per line, instead of
// opening a dialog that would wait for a click.
#pragma once

#include <QString>

class QWidget;

#include <exception>
#include <functional>
#include <utility>

namespace tarvena {

// The text as the report shows it: a "." is appended when the last character
// sorts after ".".
QString errorReportText(const QString& text);

// Shows the error report for `text`, above the owner window when one is set.
void showErrorReport(const QString& text);
// The window the report belongs to (the main window); cleared when it goes.
void setErrorReportOwner(QWidget* window);

// A start-up failure that ends the program: a message box with no owner and the
// error icon (also printed on stderr). The caller then ends with status 0.
void showFatalMessage(const QString& text);

// Replaces the dialog by `hook` (nullptr restores it); for in-process tests.
using ErrorReportHook = std::function<void(const QString& shownText)>;
void setErrorReportHook(ErrorReportHook hook);

// Runs `handler`; an error it raises is shown as the error report.
// Returns false when an error was reported.
template <class F> bool guarded(F&& handler) {
    try {
        std::forward<F>(handler)();
        return true;
    } catch (const std::exception& e) {
        showErrorReport(QString::fromUtf8(e.what()));
    }
    return false;
}

} // namespace tarvena
