// One QCoreApplication for the whole program: the player queues its end-of-track
// work to the thread of the application object.
#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override { app_ = new QCoreApplication(argc_, argv_); }
    void TearDown() override { delete app_; }

private:
    int argc_ = 1;
    char name_[32] = "tarvena_playback_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication* app_ = nullptr;
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
