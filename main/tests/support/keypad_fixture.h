// A keypad under a test root with manual ticks: its keyboard socket at
// $ROOT/run/keyboard.sock, a test server whose events channel is open, and
// helpers that inject keys (in-process or through the socket) and read them
// while moving the platform clock.
#pragma once
#include "bsp.h"
#include "keyboard_queue.h"
#include "keyboard/key_datagram.h"
#include "keyboard/keyboard_api.h"
#include "keypad.h"
#include "log_root_test.h"
#include "paced_clock.h"
#include "platform/ticks.h"
#include "varno_test_api.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class KeypadTest : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        root_.mkdirs("/run");
        Platform_TicksSetManual(true);
        resetMultiTap();
        api_ = std::make_shared<VARNO_TEST_API>();
        api_->eventsOpen();
        kp_ = std::make_unique<Keypad>(cv1_, cv2_, api_);
        kp_->keyClick = false;
        drainKeyboard();
    }
    void TearDown() override
    {
        kp_.reset();  // stops the timer routine
        if (routine_.joinable())
            routine_.join();
        drainKeyboard();
        resetMultiTap();
        Platform_TicksSetManual(false);
        LogRootTest::TearDown();
    }

    static void resetMultiTap()
    {
        timer = 0;
        set_keypad_mode(KEYPAD_MODE_FREE);
    }
    static void drainKeyboard() { DrainKeyboardQueue(); }
    void startRoutine()
    {
        routine_ = std::thread([this] {
            routineTid_ = CurrentThreadId();
            kp_->mixedModeRoutine();
        });
        while (!kp_->timerThreadRunning())
            std::this_thread::yield();
    }

    // One datagram to the keyboard socket.
    void sendDatagram(const std::vector<uint8_t>& bytes)
    {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        Keyboard_SocketAddress(root_.at(KEYBOARD_SOCKET_PATH), a);
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
                  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
        ::close(fd);
    }
    static std::vector<uint8_t> event(uint32_t code, uint32_t kind)
    {
        std::vector<uint8_t> b(KEYBOARD_DATAGRAM_SIZE);
        Keyboard_PackEvent(Keyboard_KeyEvent_t{code, kind}, b.data());
        return b;
    }

    // Key injection by the two ways a key reaches the library.
    enum class Via { InProcess, Socket };
    void inject(Via via, uint8_t code, uint32_t kind)
    {
        if (via == Via::Socket) {
            sendDatagram(event(code, kind));
            return;
        }
        switch (kind) {
        case KEYBOARD_EVENT_PRESS: KeyDown(code); break;
        case KEYBOARD_EVENT_RELEASE: KeyUp(code); break;
        default: KeyHold(code); break;
        }
    }
    void press(Via via, uint8_t code)
    {
        inject(via, code, KEYBOARD_EVENT_PRESS);
        inject(via, code, KEYBOARD_EVENT_RELEASE);
    }

    // Runs `read` on a thread and moves the clock one tick at a time until it
    // returns, each tick once its thread sleeps again. A read still waiting
    // after `maxTicks` fails the test (an Enter frees it).
    template <class F>
    auto withClock(F read, uint32_t maxTicks = 400) -> decltype(read())
    {
        std::atomic<int> tid{0};
        auto f = AsyncTracked(tid, read);
        for (uint32_t t = 0;; ++t) {
            AsleepOrDone(tid, [&] { return FutureReady(f); });
            if (f.wait_for(std::chrono::milliseconds(t == 0 ? 20 : 2)) == std::future_status::ready)
                break;
            if (t == maxTicks) {
                ADD_FAILURE() << "still waiting after " << maxTicks << " ticks";
                KeyDown(KEY_ENTER);
                kp_->keypadModeUnlock();
            }
            Platform_TicksAdvance(1);
        }
        return f.get();
    }
    int readKey(long long timeoutUs = 0, uint32_t maxTicks = 400)
    {
        return withClock([this, timeoutUs] { return kp_->key1_get(timeoutUs); }, maxTicks);
    }

    // The events queued so far.
    std::vector<std::string> takeEvents()
    {
        api_->eventsClose();
        std::vector<std::string> out = api_->takeEvents();
        api_->eventsOpen();
        return out;
    }
    static std::string keyEvent(int key)
    {
        return "{\n    \"data\": {\n        \"keyData\": {\n            \"keyPress\": " + std::to_string(key) +
               "\n        }\n    },\n    \"type\": \"KEY\"\n}";
    }

    std::shared_ptr<std::condition_variable> cv1_ = std::make_shared<std::condition_variable>();
    std::shared_ptr<std::condition_variable> cv2_ = std::make_shared<std::condition_variable>();
    std::shared_ptr<VARNO_TEST_API> api_;
    std::unique_ptr<Keypad> kp_;
    std::thread routine_;
    std::atomic<int> routineTid_{0};  // the letter timer's thread
};
