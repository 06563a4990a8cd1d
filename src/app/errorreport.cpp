/*
 * Shows error reports and fatal start-up messages. Each one goes first to the hook when one is
 * set, then to the file named by TARVENA_ERROR_LOG, and otherwise to a modal box. The hook and the
 * owner window live in function-local statics shared by all callers.
 */
#include "errorreport.h"

#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdio>

namespace tarvena {
namespace {

ErrorReportHook& hook() {
    static ErrorReportHook h;
    return h;
}

QPointer<QWidget>& owner() {
    // A QPointer becomes null when its window is destroyed, so the box is never parented to a
    // deleted widget.
    static QPointer<QWidget> w;
    return w;
}

// Appends `text` to $TARVENA_ERROR_LOG; false when that is not set.
bool appendToErrorLog(const QString& text) {
    const QByteArray path = qgetenv("TARVENA_ERROR_LOG");
    if (path.isEmpty()) return false;
    QFile log(QString::fromLocal8Bit(path));
    if (log.open(QIODevice::Append | QIODevice::WriteOnly)) log.write(text.toUtf8() + '\n');
    // The result is true even when the file cannot be opened: once the variable is set, no dialog
    // ever opens.
    return true;
}

} // namespace

QString errorReportText(const QString& text) {
    // "Cannot open file" gains a "."; "Done." and "Stop!" are left alone, because "." and "!" do
    // not sort after ".".
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) return text + QLatin1Char('.');
    return text;
}

void setErrorReportHook(ErrorReportHook h) {
    hook() = std::move(h);
}

void setErrorReportOwner(QWidget* window) {
    owner() = window;
}

void showErrorReport(const QString& text) {
    const QString shown = errorReportText(text);
    if (hook()) {
        hook()(shown);
        return;
    }
    if (appendToErrorLog(shown)) return;
    // Owned by the main window, and topmost like it: never opened beneath it.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("tarvena"), shown, QMessageBox::Ok,
                    owner());
    box.setTextFormat(Qt::PlainText); // the text may hold an entry's name
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void showFatalMessage(const QString& text) {
    // A fatal message always reaches stderr first, even when the hook or the log takes it, and it
    // never gains a dot.
    std::fprintf(stderr, "tarvena: %s\n", text.toLocal8Bit().constData());
    if (hook()) {
        hook()(text);
        return;
    }
    if (appendToErrorLog(text)) return;
    QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace tarvena
