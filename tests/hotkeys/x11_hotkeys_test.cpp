// The hotkey table grabbed on the test X display and pressed with xdotool.
#include "hotkey_backend.h"
#include "x11_hotkeys.h"
#include "x_session.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>
#include <memory>

using namespace tarvena;
using hotkeytest::OtherClient;

namespace {

constexpr std::uint32_t XK_f = 0x66;
constexpr std::uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2; // this server's modifier mapping
constexpr std::uint16_t kCapsLock = XCB_MOD_MASK_LOCK;

// How xdotool names each row of the table, in id order.
const char* const kPresses[kHotkeyCount] = {
    "ctrl+alt+Left",        "ctrl+alt+Right", "ctrl+alt+Up",   "ctrl+alt+Down",
    "ctrl+alt+Prior",       "ctrl+alt+Next",  "ctrl+alt+Home", "ctrl+alt+End",
    "ctrl+alt+Insert",      "ctrl+alt+s",     "ctrl+alt+a",    "ctrl+alt+shift+Left",
    "ctrl+alt+shift+Right", "ctrl+alt+f"};

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test X display";
        hotkeytest::app();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        backend = createHotkeyBackend();
        QObject::connect(backend.get(), &HotkeyBackend::pressed,
                         [this](int id) { ids.push_back(id); });
    }

    // Presses `keys` and returns the ids that arrived for it.
    std::vector<int> press(const std::string& keys) {
        ids.clear();
        EXPECT_TRUE(hotkeytest::pressKeys(keys));
        hotkeytest::waitForIds(ids, 1);
        hotkeytest::waitForIds(ids, 2, 100); // a press must arrive once only
        return ids;
    }

    std::unique_ptr<HotkeyBackend> backend;
    std::vector<int> ids;
};

// Turns the lock modifiers on for one scope and off again, whatever happens.
class LocksOn {
public:
    explicit LocksOn(const std::string& keys) : keys_(keys) { hotkeytest::pressKeys(keys_); }
    ~LocksOn() { hotkeytest::pressKeys(keys_); }

private:
    std::string keys_;
};

TEST_F(X11Hotkeys, EveryRowArrivesAsItsIdAndASecondCopyCannotTakeAny) {
    ASSERT_TRUE(registerHotkeyTable(*backend).ok());

    // A second copy of the program, on a connection of its own, fails at id 1
    // and gives back nothing of the first copy's.
    OtherClient other;
    X11HotkeyBackend second(other.connection());
    const HotkeyRegistration failed = registerHotkeyTable(second);
    EXPECT_EQ(failed.failedId, 1);
    EXPECT_EQ(failed.reason, "Ctrl+Alt+Left is held by another program");

    for (int id = 1; id <= kHotkeyCount; ++id)
        EXPECT_EQ(press(kPresses[id - 1]), std::vector<int>{id}) << kPresses[id - 1];
}

TEST_F(X11Hotkeys, LockKeysDoNotMatter) {
    ASSERT_TRUE(registerHotkeyTable(*backend).ok());
    OtherClient probe;
    {
        LocksOn numLock("Num_Lock");
        ASSERT_EQ(probe.keyState() & (kNumLock | kCapsLock), kNumLock);
        EXPECT_EQ(press("ctrl+alt+Next"), std::vector<int>{6});
        EXPECT_EQ(press("ctrl+alt+shift+Left"), std::vector<int>{12});
        LocksOn capsLock("Caps_Lock");
        ASSERT_EQ(probe.keyState() & (kNumLock | kCapsLock), kNumLock | kCapsLock);
        EXPECT_EQ(press("ctrl+alt+a"), std::vector<int>{11});
        EXPECT_EQ(press("ctrl+alt+shift+Right"), std::vector<int>{13});
    }
    EXPECT_EQ(probe.keyState() & (kNumLock | kCapsLock), 0);
}

TEST_F(X11Hotkeys, KeypadNavigationKeysWithNumLockOffAreTheMainKeys) {
    constexpr std::uint32_t XK_KP_End = 0xff9c;
    OtherClient holder; // holds one keypad key: it is passed over silently
    ASSERT_TRUE(holder.grab(kCtrlAlt, XK_KP_End));
    ASSERT_TRUE(registerHotkeyTable(*backend).ok());

    const std::pair<const char*, int> keypad[] = {
        {"ctrl+alt+KP_Left", 1},        {"ctrl+alt+KP_Right", 2},  {"ctrl+alt+KP_Up", 3},
        {"ctrl+alt+KP_Down", 4},        {"ctrl+alt+KP_Prior", 5},  {"ctrl+alt+KP_Next", 6},
        {"ctrl+alt+KP_Home", 7},        {"ctrl+alt+KP_Insert", 9}, {"ctrl+alt+shift+KP_Left", 12},
        {"ctrl+alt+shift+KP_Right", 13}};
    for (const auto& [keys, id] : keypad)
        EXPECT_EQ(press(keys), std::vector<int>{id}) << keys;
    EXPECT_EQ(press("ctrl+alt+End"), std::vector<int>{8});

    // With NumLock on the keypad types digits: no hotkey. (By its keycode:
    // xdotool would toggle NumLock to type a keypad keysym.)
    LocksOn numLock("Num_Lock");
    OtherClient probe;
    ASSERT_EQ(probe.keyState() & kNumLock, kNumLock);
    const std::string kpLeft = std::to_string(
        std::stoi(testsupport::shell("xmodmap -pke | awk '$4 == \"KP_Left\" {print $2}'")));
    ids.clear();
    ASSERT_TRUE(hotkeytest::pressKeys("ctrl+alt+" + kpLeft));
    ASSERT_EQ(probe.keyState() & kNumLock, kNumLock);
    ASSERT_TRUE(hotkeytest::pressKeys("ctrl+alt+Home"));
    hotkeytest::waitForIds(ids, 1);
    hotkeytest::waitForIds(ids, 2, 200);
    EXPECT_EQ(ids, std::vector<int>{7});
}

TEST_F(X11Hotkeys, OtherModifierMixesAreNoHotkey) {
    ASSERT_TRUE(registerHotkeyTable(*backend).ok());
    ids.clear();
    for (const char* keys : {"ctrl+shift+Left", "ctrl+Next", "alt+Next", "ctrl+alt+super+Next",
                             "ctrl+alt+shift+Next", "Next"})
        ASSERT_TRUE(hotkeytest::pressKeys(keys)) << keys;
    // A real hotkey after them: had any of them counted, it would come first.
    ASSERT_TRUE(hotkeytest::pressKeys("ctrl+alt+Home"));
    hotkeytest::waitForIds(ids, 1);
    hotkeytest::waitForIds(ids, 2, 200);
    EXPECT_EQ(ids, std::vector<int>{7});
}

TEST_F(X11Hotkeys, KeyHeldByAnotherProgramFailsAtItsIdAndKeepsNoneOfTheTable) {
    constexpr std::uint32_t XK_Left = 0xff51;
    // The first id and the last: every key of the table is sent before the
    // answers are read, so the keys after the failed one are given back too.
    for (const auto& [keysym, id, reason] :
         {std::tuple{XK_Left, 1, "Ctrl+Alt+Left is held by another program"},
          std::tuple{XK_f, 14, "Ctrl+Alt+F is held by another program"}}) {
        OtherClient holder;
        ASSERT_TRUE(holder.grab(kCtrlAlt, keysym));

        const HotkeyRegistration result = registerHotkeyTable(*backend);
        EXPECT_EQ(result.failedId, id);
        EXPECT_EQ(result.reason, reason);

        // Another client can now have every other key, lock variants included.
        X11HotkeyBackend other(holder.connection());
        for (const Hotkey& key : hotkeyTable()) {
            if (key.id == id) continue;
            QString why;
            EXPECT_TRUE(other.registerKey(key, &why)) << id << ": " << why.toStdString();
        }
        other.unregisterAll();
    }
}

// Runs `xmodmap` changes and undoes them at the end of the scope.
class KeymapChange {
public:
    KeymapChange(const std::string& change, const std::string& undo) : undo_(undo) {
        EXPECT_EQ(testsupport::run("xmodmap " + change), 0) << change;
    }
    ~KeymapChange() { EXPECT_EQ(testsupport::run("xmodmap " + undo_), 0) << undo_; }

private:
    std::string undo_;
};

TEST_F(X11Hotkeys, GrabsFollowKeyboardAndModifierMappingChanges) {
    ASSERT_TRUE(registerHotkeyTable(*backend).ok());
    {
        // Insert moves to another keycode; the grab must move with it.
        KeymapChange moved("-e 'keycode 118 =' -e 'keycode 200 = Insert'",
                           "-e 'keycode 200 =' -e 'keycode 118 = Insert NoSymbol Insert'");
        hotkeytest::processEventsFor(300); // let the mapping change reach the backend
        EXPECT_EQ(press("ctrl+alt+Insert"), std::vector<int>{9});
    }
    {
        // NumLock becomes Mod3: its lock variants must be grabbed anew.
        KeymapChange moved("-e 'remove mod2 = Num_Lock' -e 'add mod3 = Num_Lock'",
                           "-e 'remove mod3 = Num_Lock' -e 'add mod2 = Num_Lock'");
        hotkeytest::processEventsFor(300);
        OtherClient probe;
        LocksOn numLock("Num_Lock");
        ASSERT_EQ(probe.keyState() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_3), XCB_MOD_MASK_3);
        EXPECT_EQ(press("ctrl+alt+End"), std::vector<int>{8});
    }
    hotkeytest::processEventsFor(300);
    EXPECT_EQ(press("ctrl+alt+Insert"), std::vector<int>{9});
}

// Off X11 the table cannot be registered and the reason says so; checked in a
// child process, whose Qt runs on the offscreen platform.
TEST(HotkeysOffX11, RegistrationFailsAtTheFirstIdAndSaysWhy) {
    testsupport::TempDir dir;
    const std::string err = (dir / "stderr").string();
    const int status = testsupport::run(
        "QT_QPA_PLATFORM=offscreen /proc/" + std::to_string(getpid()) +
        "/exe --gtest_also_run_disabled_tests --gtest_filter=HotkeysOffX11.DISABLED_Child "
        ">/dev/null 2>" +
        err);
    EXPECT_EQ(status, 0);
    EXPECT_NE(testsupport::readFile(err).find(
                  "tarvena: Ctrl+Alt+Left cannot be registered: system-wide hotkeys need an X11 "
                  "display, and Qt runs on the \"offscreen\" platform"),
              std::string::npos)
        << testsupport::readFile(err);
}

TEST(HotkeysOffX11, DISABLED_Child) {
    hotkeytest::app();
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    auto backend = createHotkeyBackend();
    EXPECT_EQ(registerHotkeyTable(*backend).failedId, 1);
}

} // namespace
