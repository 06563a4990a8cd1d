/*
 * Gives screen readers a progress bar with a value for the player's progress bar and a window role
 * for the main form, through a factory Qt asks by class name. installAccessibility registers that
 * factory once; every other class gets null, so Qt builds its own interface for it.
 */
#include "accessibility.h"

#include "progressbar.h"
#include "tform1.h"

#include <QAccessibleWidget>

namespace tarvena {
namespace {

// The bar's position in percent as its value, the time text as its description.
class ProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressBarAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QVariant currentValue() const override {
        // The cast holds because the factory creates this interface only for objects of class
        // "tarvena::ProgressBarAL"; position() is reported against the fixed 0 to 100 range below.
        return static_cast<ProgressBarAL*>(widget())->position();
    }
    void setCurrentValue(const QVariant&) override {} // a click seeks; the value only reports
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (className == QLatin1String("tarvena::ProgressBarAL"))
        return new ProgressBarAccessible(widget);
    if (className == QLatin1String("tarvena::TForm1"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

} // namespace

void installAccessibility() {
    // Initialising a function-local static runs installFactory exactly once, however often
    // installAccessibility is called.
    static const bool installed = (QAccessible::installFactory(factory), true);
    (void)installed;
}

} // namespace tarvena
