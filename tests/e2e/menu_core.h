// A Menu with its whole object graph run against a real fiscal core in a
// test root: the files the main program expects, the Menu linked to the
// core, and the two helpers its flows' tests share.
#pragma once
#include "bios_fixture.h"
#include "menu.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

// The display files, the run and log folders, a fresh log database, /Varno
// as the working directory and a new configuration database.
inline void LayOutMenuRoot(const TestRoot& root)
{
    LayOutVarnoDisplay(root, LCD_ICO_PARENT);
    root.mkdirs("/run");
    root.mkdirs("/var/log");
    FreshLogDb(root.at("/Varno/logDb.db"));
    ASSERT_EQ(::chdir(root.at("/Varno").c_str()), 0);
    sqlWrapper db;
    ASSERT_EQ(0, db.createConfigDb());
}

// A Menu without key clicks, its events open and emptied, its fiscal-core
// client linked to the core on `port` (check HasFatalFailure after it).
inline void MakeMenuOnCore(std::unique_ptr<Menu>& menu, int port)
{
    menu = std::make_unique<Menu>();
    // The power-off and the restart end the process: here they only return.
    menu->systemCalls.shutdown = [] {};
    menu->systemCalls.reboot = [] {};
    menu->keypad->keyClick = false;
    menu->testApi->eventsOpen();
    TakeEvents(*menu->testApi);
    ConnectBios(*menu->bios, port);
}

// In a root laid out for a Menu: the keyboard stand-in in free mode and a
// Menu on the core on `port`, whose client takes over from the test's
// connection `conn` (the core serves one client). Check HasFatalFailure.
inline void StartMenuOnCore(fcclient::Connection& conn, int port, std::unique_ptr<Menu>& menu)
{
    set_keypad_mode(KEYPAD_MODE_FREE);
    conn.close();
    MakeMenuOnCore(menu, port);
}

// The core with its printer and a Menu on it in the fiscal stage.
class MenuOnCore : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        StartMenuOnCore(conn_, port_, menu_);
        if (HasFatalFailure())
            return;
        menu_->config.STAGE = 2;
    }
    void TearDown() override { menu_.reset(); }

    std::unique_ptr<Menu> menu_;
};

// Runs a flow of the menu thread; one still running after `seconds` (20 by
// default; a registration prints and signs for longer) fails.
template <class F>
auto RunMenuFlow(F call, int seconds = 20) -> decltype(call())
{
    auto f = std::async(std::launch::async, call);
    EXPECT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(seconds)));
    return f.get();
}

// The events sent so far, one a line; the queue is emptied.
inline std::string MenuEventsText(Menu& menu)
{
    std::string all;
    for (const std::string& e : TakeEvents(*menu.testApi))
        all += e + "\n";
    return all;
}
