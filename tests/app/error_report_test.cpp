/*
 * Tests the error-report helpers. It covers when a message gains a closing full stop, and how
 * `guarded` turns a handler's exception into a report and a false result. It also covers how a log
 * file named by an environment variable takes reports in place of a dialog, and that both dialogs
 * show their text as plain text. The dialog test runs each dialog from the application's own event
 * loop and closes it from a zero-delay timer that inspects the active modal widget.
 */
#include "app_support.h"
#include "playlist.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <optional>
#include <stdexcept>

namespace {

// The rule compares the last character with '.': a final letter or '/' gains a full stop, while
// ')', ',' and a space sort below it and are left alone. An empty text stays empty.
TEST(ErrorReport, AppendsAFullStopOnlyAfterCharactersThatSortAfterIt) {
    struct Case {
        const char* in;
        const char* shown;
    } cases[] = {
        {"List index out of bounds (-1)", "List index out of bounds (-1)"}, // ')' < '.'
        {"Cannot focus a disabled or invisible window",
         "Cannot focus a disabled or invisible window."},
        {"Incorrect bass.dll version.", "Incorrect bass.dll version."},
        {"ends with a comma,", "ends with a comma,"},  // ',' < '.'
        {"ends with a slash/", "ends with a slash/."}, // '/' > '.'
        {"ends with a space ", "ends with a space "},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tarvena::errorReportText(QString::fromUtf8(c.in)), QString::fromUtf8(c.shown))
            << c.in;
}

// Both exception kinds become reports in order, and `guarded` returns false for each. The
// runtime_error text ends in 'i' and so gains a full stop, while the TarvenaError text ends in ')'
// and does not.
TEST(ErrorReport, GuardedReportsTheErrorsOfAHandlerAndGoesOn) {
    apptest::ErrorCollector errors;
    EXPECT_FALSE(tarvena::guarded(
        [] { throw tarvena::TarvenaError(QStringLiteral("List index out of bounds (7)")); }));
    EXPECT_FALSE(
        tarvena::guarded([] { throw std::runtime_error("Unable to write to /x/tarvena.ini"); }));
    EXPECT_TRUE(tarvena::guarded([] {}));
    EXPECT_EQ(errors.reports, QStringList({QStringLiteral("List index out of bounds (7)"),
                                           QStringLiteral("Unable to write to /x/tarvena.ini.")}));
}

// The variable is set only around the two calls. Each report is written as one line ending in a
// newline; the fatal message already ends with '.', so nothing is added to it.
TEST(ErrorReport, TheLogFileTakesTheReportsInsteadOfADialog) {
    testsupport::TempDir dir;
    const auto log = dir / "errors.log";
    setenv("TARVENA_ERROR_LOG", log.c_str(), 1);
    tarvena::showErrorReport(QStringLiteral("Cannot create file \"tarvena.list\". Is a directory"));
    tarvena::showFatalMessage(QStringLiteral("Cannot Initialize device."));
    unsetenv("TARVENA_ERROR_LOG");
    EXPECT_EQ(testsupport::readFile(log),
              "Cannot create file \"tarvena.list\". Is a directory.\nCannot Initialize device.\n");
}

// The texts hold entries' names: markup in one is shown as the characters it is.
TEST(ErrorReport, BothDialogsShowTheirTextAsPlainText) {
    apptest::app();
    // The log variable is saved and removed so the real dialogs open, and it is put back at the
    // end only if it was set before.
    const QByteArray log = qgetenv("TARVENA_ERROR_LOG");
    qunsetenv("TARVENA_ERROR_LOG");
    const QString text = QStringLiteral("Cannot open file \"<b>x</b><img src=/p.png>\"");
    for (const auto& show :
         {std::function(tarvena::showErrorReport), std::function(tarvena::showFatalMessage)}) {
        std::optional<Qt::TextFormat> format;
        QString shown;
        apptest::inEventLoop([&] {
            // The timer fires inside the dialog's nested loop. It reads the box's format and text,
            // then accepts the box so `show` returns. If no modal box is found, `format` stays
            // empty and the check below fails.
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                format = box->textFormat();
                shown = box->text();
                box->accept();
            });
            show(text);
        });
        EXPECT_EQ(format, Qt::PlainText);
        // Only the start is compared, so text the dialog shows after the message does not fail the
        // test.
        EXPECT_TRUE(shown.startsWith(text)) << shown.toStdString();
    }
    if (!log.isNull()) qputenv("TARVENA_ERROR_LOG", log);
}

} // namespace
