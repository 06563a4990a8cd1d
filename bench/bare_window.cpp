// The floor of our stack for the start-up bench: a bare Qt 6 Widgets window
// with a list and a label, nothing else. With TARVENA_STARTUP_PROBE set it
// prints the same "tarvena-probe <stage> <ns>" lines as the program: main,
// application, window (built), shown, mapped (first expose) and painted
// (first frame flushed).
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void stamp(const char* stage) {
    if (!std::getenv("TARVENA_STARTUP_PROBE")) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "tarvena-probe %s %lld\n", stage, ts.tv_sec * 1000000000LL + ts.tv_nsec);
    std::fflush(stderr);
}

class ExposeStamp : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            stamp("mapped");
            // The expose paints the window and flushes it; this runs after.
            QTimer::singleShot(0, [] { stamp("painted"); });
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    stamp("main");
    QApplication app(argc, argv);
    stamp("application");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QListView;
    list->setModel(new QStringListModel(&window));
    layout->addWidget(list);
    layout->addWidget(new QLabel(QStringLiteral("bare Qt window")));
    window.resize(326, 129);
    window.winId();
    ExposeStamp exposed;
    window.windowHandle()->installEventFilter(&exposed);
    stamp("window");
    window.show();
    stamp("shown");
    return QApplication::exec();
}
