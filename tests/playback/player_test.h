// Shared by the playback tests: a Qt event loop for the queued end-of-track
// calls, a view that records what it is shown, and a player fixture.
#pragma once

#include "player.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <vector>

namespace playbacktest {

struct RecordingView : tarvena::PlayerView {
    std::vector<QString> info, infoDer, trayHints, errors;
    std::vector<int> progress, selected;
    int jumpListRepaints = 0;
    bool allOnUiThread = true; // every call came on the thread of the application object

    void note() { allOnUiThread &= QThread::currentThread() == qApp->thread(); }
    void setInfoText(const QString& t) override {
        note();
        info.push_back(t);
    }
    void setInfoDerText(const QString& t) override {
        note();
        infoDer.push_back(t);
    }
    void setProgress(int p) override {
        note();
        progress.push_back(p);
    }
    void setTrayHint(const QString& h) override {
        note();
        trayHints.push_back(h);
    }
    void selectAndRepaintPlaylist(int i) override {
        note();
        selected.push_back(i);
    }
    void repaintJumpList() override {
        note();
        ++jumpListRepaints;
    }
    void reportError(const QString& t) override {
        note();
        errors.push_back(t);
    }
    int calls() const {
        return int(info.size() + infoDer.size() + trayHints.size() + errors.size() +
                   progress.size() + selected.size()) +
               jumpListRepaints;
    }
};

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

inline void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

// Runs the event loop until the open under way has been played or given up.
inline void settle(const tarvena::Player& player) {
    ASSERT_TRUE(pumpUntil([&] { return !player.opening(); }, 20000)) << "an open never ended";
}

class PlayerTest : public testing::Test {
protected:
    tarvena::Playlist playlist;
    RecordingView view;
    tarvena::Player player{playlist, view};
    int trackEnds = 0;

    void SetUp() override {
        QObject::connect(&player, &tarvena::Player::trackEndHandled, [this] { ++trackEnds; });
    }
    void load(const QStringList& entries) {
        playlist.append(entries);
        playlist.CheckIndice();
    }
    // PlayItem, and the open it starts taken over.
    void play(int index) {
        player.PlayItem(index);
        settle(player);
    }
};

} // namespace playbacktest
