// The Menu under test: the screen adapter's root (framebuffer file, icons and
// font in the working directory), the keyboard socket's directory, the
// system log's directory, real databases started afresh, manual ticks, and
// key presses injected in-process through the keyboard stand-in.
#pragma once
#include "ar_atp.h"
#include "ar_routes.h"
#include "ar_tares.h"
#include "bsp.h"
#include "constants.h"
#include "fcclient/fclib.h"
#include "fcfake/fcfake.h"
#include "fiscal_doc_db.h"
#include "keyboard/keyboard_api.h"
#include "keyboard_queue.h"
#include "menu.h"
#include "bios.h"
#include "paced_clock.h"
#include "privileges.h"
#include "test_lcd_fixture.h"
#include "sqlWrapper.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TestRoot& root = LcdRoot();
        FreshRenderer();
        root.mkdirs("/run");
        root.mkdirs("/var/log");
        removeDatabases();
        FreshLogDb(logPath());
        sqlWrapper db;  // the configuration database a registered register has
        ASSERT_EQ(0, db.createConfigDb());
        Platform_TicksSetManual(true);
        set_keypad_mode(KEYPAD_MODE_FREE);
        drainKeyboard();
    }
    void TearDown() override
    {
        menu.reset();
        drainKeyboard();
        Platform_TicksSetManual(false);
        setLogLevel_c(LOGSTORE_INFO);
    }

    // The keyboard's queue is the process's: a key an earlier test pressed
    // and nothing read (the Enter that ends a stuck dialog, say) goes.
    static void drainKeyboard() { DrainKeyboardQueue(); }
    // The databases of an earlier Menu in this process go, so each test
    // starts from empty files as a fresh register does; so do the stores
    // that keep their file open (or their counts) for the process, made
    // anew on their next use. The benefit store has no release: it is
    // connected again, to this root's new file (an earlier test may have
    // left it on a file of its own root).
    static void removeDatabases()
    {
        AR::ATPbase::releaseInstance();
        AR::RoutesBase::releaseInstance();
        AR::ScaleTareBase::releaseInstance();
        FiscalDocDb::releaseInstance();
        Privileges* benefits = Privileges::instance();
        benefits->disconnect();
        const std::string dir = LcdRoot().at("/Varno");
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0 && name != "logDb.db")
                    ::unlink((dir + "/" + name).c_str());
            }
            ::closedir(d);
        }
        for (const std::string& store : {AR::ATPbase::_dB, AR::RoutesBase::_dB, AR::ScaleTareBase::_dB, Privileges::_dB})
            ::unlink(LcdRoot().at(store).c_str());
        // The counters' legacy file, which a start without the counters'
        // table takes in: one a test left would become the next test's counters.
        ::unlink((dir + "/counters.bin").c_str());
        benefits->connect();
        benefits->update();
    }
    // Stores the article in the configuration database for the next Menu.
    static void storeArticle(const std::string& article)
    {
        sqlWrapper db;
        Config cfg;
        cfg.ARTICLE = article;
        ASSERT_EQ(0, db.updateOptimized(0, ::ARTICLE, &cfg));
    }

    // A Menu, or a subclass of it that overrides a virtual slot.
    template <class M = Menu>
    M& make()
    {
        auto made = std::make_unique<M>();
        M& ref = *made;
        menu = std::move(made);
        // The power-off and the restart end the process: here they only return.
        menu->systemCalls.shutdown = [] {};
        menu->systemCalls.reboot = [] {};
        menu->keypad->keyClick = false;
        menu->testApi->eventsOpen();
        TakeEvents(*menu->testApi);
        return ref;
    }

    // The Menu's core client linked to the scripted fake core, which answers
    // the start and the status commands by default; the client's time-outs
    // short (the test puts them back).
    void linkToFakeCore(Menu& m, fcfake::FakeCore& fake)
    {
        m.bios->setIP("127.0.0.1");
        m.bios->setPort(fake.port());
        m.bios->setPass(COUNTRY_RUSSIA);
        m.bios->setErrors(COUNTRY_RUSSIA);
        libSetTimeouts(300, 500);
        fake.setDefault(0x10, {});
        fake.setDefault(0x00, {0, {"0", "0", "0"}});
        ASSERT_TRUE(withClock([&] { return m.bios->initConnection(); }));
    }

    static void press(uint8_t code)
    {
        KeyDown(code);
        KeyUp(code);
    }
    // Runs `call` on a thread and moves the clock one tick at a time until
    // it returns; one still running after `maxTicks` fails the test. A tick
    // moves once the flow's thread sleeps again (in a wait), so that a slow
    // machine (the board's processor under emulation) drawing a screen does
    // not run a dialog's time-out out before it reads its keys.
    template <class F>
    auto withClock(F call, uint32_t maxTicks = 4000) -> decltype(call())
    {
        auto f = AsyncTracked(flowTid_, call);
        return finish(f, maxTicks, &flowTid_);
    }
    // The same for a flow the test started itself (to act while it runs);
    // with `tid`, the id of the flow's thread, the clock waits for its sleeps.
    template <class T>
    T finish(std::future<T>& f, uint32_t maxTicks = 4000, const std::atomic<int>* tid = nullptr)
    {
        for (uint32_t t = 0; f.wait_for(std::chrono::milliseconds(t == 0 ? 20 : 2)) != std::future_status::ready;
             ++t) {
            if (t == maxTicks) {
                ADD_FAILURE() << "still waiting after " << maxTicks << " ticks";
                press(KEY_ENTER);
            }
            if (tid)
                AsleepOrDone(*tid, [&] { return FutureReady(f); });
            Platform_TicksAdvance(1);
        }
        return f.get();
    }

    std::string logPath() const { return LcdRoot().at("/Varno/logDb.db"); }
    std::string logText() { return FlushedLogDbText(logPath()); }
    bool logged(const std::string& text) { return logText().find(text) != std::string::npos; }

    std::unique_ptr<Menu> menu;
    std::atomic<int> flowTid_{0};
};
