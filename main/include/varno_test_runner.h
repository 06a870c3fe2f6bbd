// The test server's task runner, its keypad injection and the shift events.
// These belong to the menu object; until it has its whole object graph they
// live in this small owner of the server, which needs only the server and a
// way to inject keys.
#pragma once
#include "varno_test_api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class VarnoTestRunner {
public:
    enum class KeyAction { KeyDown, KeyUp, KeyHold };
    // Injects one key action into the keypad layer.
    using KeyInjector = std::function<void(KeyAction, uint8_t key)>;

    // Hands one scanned code to the main program ("SCANNER").
    using ScanInjector = std::function<void(const std::string& code)>;

    VarnoTestRunner(std::shared_ptr<VARNO_TEST_API> server, KeyInjector keys, ScanInjector scans = nullptr);

    // Runs the server's tasks when `code` is the actions code: 0 when there
    // is nothing to do, 1 for no tasks, 5 at "CLOSE_SESSION" (the tasks after
    // it are not run; `code` becomes 5), otherwise 1 when the last task
    // failed and 0 when it succeeded.
    uint16_t VarnoTestAction(uint16_t& code);
    // 0 after injecting the action on the low byte of key1; 1 for an action
    // other than "KEY_DOWN", "KEY_UP" and "KEY_HOLD".
    int keypad_control(VARNO_TEST_API::KEYPAD_CTRL_TASK& task);
    // Queues one SHIFT event; nothing without a server.
    void shiftEvent(VARNO_TEST_API::EVENT_SHIFT_STATUS status);

    const std::shared_ptr<VARNO_TEST_API>& server() const { return server_; }

private:
    std::shared_ptr<VARNO_TEST_API> server_;
    KeyInjector keys_;
    ScanInjector scans_;
};

// The test server's thread body (started only with -t): steps the state
// machine, runs the tasks and answers; CLOSE_SESSION disconnects the client
// and goes back to accepting. Ends when the server is shut down.
void VarnoTestServer_(VarnoTestRunner& runner);
