// The test server's task runner, its keypad injection and the shift events.
// The runner owns nothing of the register: it reaches the menu's services
// through VarnoTestServices, and a runner without them (a bare server in the
// tests) answers "ERROR" to every command that needs one.
#pragma once
#include "varno_test_api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the runner asks of the register. Every call runs on the test-server
// thread; the defaults are a register without that service: false (the task
// fails) and nothing changed.
class VarnoTestServices {
public:
    virtual ~VarnoTestServices() = default;
    // The screen's snapshot into `bmp`: 0, -2 unchanged since the last one,
    // -1 no screen.
    virtual int screenSnapshot(uint8_t* bmp) { (void)bmp; return -1; }
    virtual bool keypadMode(int& mode) { (void)mode; return false; }
    virtual bool loaderOn(bool& on) { (void)on; return false; }
    virtual bool fsReset() { return false; }
    virtual bool wifiStatus(std::string& status) { (void)status; return false; }
    virtual bool killNtpd() { return false; }
    // The good of the catalogue with this barcode.
    virtual bool searchGoods(const std::string& code, Position_new& position)
    {
        (void)code;
        (void)position;
        return false;
    }
    // The current receipt's position by its 1-based number.
    virtual bool findPosition(uint32_t number, Position_new& position)
    {
        (void)number;
        (void)position;
        return false;
    }
    // The menu's current item, its parent and the current level's captions.
    virtual bool menuLeaf(std::string& current, std::string& parent, std::vector<std::string>& childs)
    {
        (void)current;
        (void)parent;
        (void)childs;
        return false;
    }
    // Takes the cloud exchanges recorded since the last take.
    virtual bool sniffer(std::list<VARNO_TEST_API::SNIFFER_RECORD>& records) { (void)records; return false; }
    virtual bool setPollTime(int seconds) { (void)seconds; return false; }
    // Fills the values of the named configuration keys and state flags.
    virtual bool cfgGet(VARNO_TEST_API::CFG_GET_TASK& task) { (void)task; return false; }
    // False when a requested group could not be read.
    virtual bool countersGet(VARNO_TEST_API::CONTERS_GET_TASK& task) { (void)task; return false; }
    // Routes the cloud's requests to the hub; the empty URL ends it.
    virtual bool hubMode(const std::string& url) { (void)url; return false; }
    virtual bool discounts(std::vector<Discount>& out) { (void)out; return false; }
    virtual bool lastFdNum(uint32_t& number) { (void)number; return false; }
    virtual bool curDate(std::string& date) { (void)date; return false; }
    // Returns the register to its delivery state and switches it off.
    virtual bool reset() { return false; }
    virtual bool docsFromFs(uint32_t number, nlohmann::json& docs)
    {
        (void)number;
        (void)docs;
        return false;
    }
    virtual bool dateFromFs(time_t& date) { (void)date; return false; }
    virtual bool ofdDocsCount(uint32_t& count) { (void)count; return false; }
};

class VarnoTestRunner {
public:
    enum class KeyAction { KeyDown, KeyUp, KeyHold };
    // Injects one key action into the keypad layer.
    using KeyInjector = std::function<void(KeyAction, uint8_t key)>;

    // Hands one scanned code to the main program ("SCANNER").
    using ScanInjector = std::function<void(const std::string& code)>;

    VarnoTestRunner(std::shared_ptr<VARNO_TEST_API> server, KeyInjector keys, ScanInjector scans = nullptr,
                    std::shared_ptr<VarnoTestServices> services = nullptr);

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
    std::shared_ptr<VarnoTestServices> services_;
    // One task's action: true when it succeeded.
    bool run(uint16_t number, VARNO_TEST_API::TASK& task);
};

// Whether the cloud's credentials may go to this hub: HTTPS, or plain HTTP
// to loopback; never a URL with user data before its host.
bool hubUrlAllowed(const std::string& url);

// The test server's thread body (started only with -t): steps the state
// machine, runs the tasks and answers; CLOSE_SESSION disconnects the client
// and goes back to accepting. Ends when the server is shut down.
void VarnoTestServer_(VarnoTestRunner& runner);
