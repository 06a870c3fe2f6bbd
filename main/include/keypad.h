// The keypad: the register's only source of key presses. Its key wait sleeps
// until the keyboard library queues an event, a menu request is posted, the
// keypad is unlocked, a letter is committed or a 50-ms period of its time-out
// ends (platform clock); it turns events into key codes or
// characters by the process-wide input mode (multi-tap text entry with a
// one-second commit), clicks the beeper and reports each key read to the test
// server.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <vector>

class BIOS;
class VARNO_TEST_API;

// Key codes of the keyboard library that the program gives a role.
enum KEYS : int {
    KEY_CANCEL = 0,
    KEY_ARROW_DOWN = 2,
    KEY_ARROW_UP = 3,
    KEY_MENU = 4,
    KEY_7 = 6,
    KEY_8 = 7,
    KEY_9 = 8,
    KEY_DELETE = 9,
    KEY_GOODS = 10,
    KEY_4 = 12,
    KEY_5 = 13,
    KEY_6 = 14,
    KEY_PLUS = 15,
    KEY_CARD = 16,
    KEY_1 = 18,
    KEY_2 = 19,
    KEY_3 = 20,
    KEY_MINUS = 21,
    KEY_CASH = 22,
    KEY_0 = 24,
    KEY_COMMA = 26,
    KEY_MULTIPLY = 27,
    KEY_ENTER = 28,
    KEY_TIMEOUT = 30,  // not a key: what key1_get returns on a time-out
    KEY_DOUBLE_ZERO = 240,
};

// The state that comes with a key read.
enum g_keypad_t : int {
    KEYPAD_PRESSED = 0,     // a press; in multi-tap the same (or first) letter key
    KEYPAD_HOLD = 1,        // long press
    KEYPAD_RELEASE_29 = 3,  // key 29 released
    KEYPAD_NEW_CHAR = 5,    // a digit in digit mode, or another letter key
    KEYPAD_COMMITTED = 6,   // the multi-tap timer committed the pending letter
    KEYPAD_ACTION = 7,      // an action key; the raw code comes back
    KEYPAD_HANDLED = 8,     // set by the entry dialogs only
    KEYPAD_TIMEOUT = 9,     // time-out; also the initial value
};

// Input mode bits.
enum : uint8_t {
    KEYPAD_MODE_CYRILLIC = 1,
    KEYPAD_MODE_LATIN = 2,
    KEYPAD_MODE_DIGITS = 4,
    KEYPAD_MODE_SYMBOLS = 8,
    KEYPAD_MODE_FREE = 16,
};

// Process-wide multi-tap state, shared by every user of the keypad.
extern std::atomic<uint8_t> timer;  // 1 while a letter waits for its commit
extern std::atomic<uint8_t> keypad_mode;
extern int key_count;      // presses of the current letter key in its group
extern int key_count_add;  // presses of the current key across all groups
extern uint8_t old_key1;   // the key of the pending letter, 0 for none
extern uint8_t return_value;
extern int keyboard_timeout;  // commit delay, µs

// Sets the input mode; a mode with bit 4 or 16 forgets the pending letter (but
// not the timer, so its commit still comes).
void set_keypad_mode(uint8_t mode);
uint8_t get_keypad_mode();
// Seconds since local midnight.
uint32_t getCurrentTime();
// gettimeofday in µs, wrapping in 32 bits.
uint32_t getCurrentTime_usec();

struct Hotkey {
    int num = 0;  // 0..39
    std::string action;
    std::string data;
};

class Keypad {
public:
    struct KEY_DATA {
        uint8_t code = 255;
        uint8_t digit = 0;
        std::vector<uint8_t> rus;  // CP866
        std::vector<uint8_t> eng;
        std::vector<uint8_t> spec;
        uint8_t flags = 0;  // 1 Cyrillic, 2 Latin, 4 digit, 8 symbols, 16 character key, 32 action key
    };
    struct KEY_HOLD {
        int key = 0;     // 0..39
        long usec = 0;  // stored only: presence in the table decides
    };
    static constexpr size_t KEY_TABLE_ROWS = 40;

    // The keypad constructed last.
    static Keypad* keypad;

    Keypad(std::shared_ptr<std::condition_variable> first, std::shared_ptr<std::condition_variable> second,
           std::shared_ptr<VARNO_TEST_API> testApi);
    virtual ~Keypad();
    Keypad(const Keypad&) = delete;
    Keypad& operator=(const Keypad&) = delete;

    virtual bool isInteger(int key);
    virtual void hot_keys_init();
    virtual int getCurrentKey();
    // The menu forgets a key it gave up waiting on.
    void setCurrentKey(int key) { currentKey_ = key; }
    virtual void keypadModeLock();
    virtual void keypadModeUnlock();
    // While set, only `owner` takes keys; the other readers wait, and the
    // keys stay queued for the owner (a reset on the test server's thread
    // waits for its cancel while the menu thread reads keys too).
    void keysOnlyTo(std::thread::id owner);
    void keysToAll();
    // One key: its code or character, 30 on a time-out (µs, 0 waits for
    // ever), -1 when nothing usable came.
    virtual int key1_get(long long timeoutUs);
    virtual int cmd_code_to_int_convert(int key, bool zeroAsTen);

    // The event reader: fills the state, the key and the auxiliary byte (CC hex).
    void get(std::atomic<g_keypad_t>& state, uint8_t& key, uint8_t& aux, int64_t timeoutUs);
    // Converts one event in place by the input mode. Always 0.
    int g_keypad_set(std::atomic<g_keypad_t>* state, uint8_t* key, uint8_t* aux);
    // Reads keys until `first`, `second` or a time-out (answered `first`).
    KEYS wait(KEYS first, KEYS second, uint64_t timeoutUs);
    int key2_get();
    void set(g_keypad_t unused, uint8_t key, uint8_t aux);
    void clr();

    int hotkey_add(int num, const std::string& action, const std::string& data);
    int hotkey_add(const Hotkey* key);
    int hotkey_del(int num);
    Hotkey* hotkey_get(int num);
    bool hotkey_exist(int num);

    int key_hold_init(int key, long usec);
    void key_hold_deinit(int key);
    int key_hold_delete(int key);
    KEY_HOLD* key_hold_search(int key);
    int key_hold_update(const KEY_HOLD* hold);

    // The multi-tap commit thread's body; returns only when the keypad goes.
    void mixedModeRoutine();
    void startTimer();
    void updateTimer();
    void stopTimer();

    void emulateEnterKeyDown();
    void emulateEnterKeyUp();
    // Not a key: the "KEY" event's code for a key typed into a secret; above
    // every key and character code, so a client tells it apart.
    static constexpr int KEY_EVENT_MASKED = 256;
    // Reports a key read to the test server as a "KEY" event.
    void keyGetEvent(uint8_t key);
    // The code a "KEY" event carries for `key`: during a secret entry a digit
    // key or a typed character gives KEY_EVENT_MASKED; the keys that edit or
    // end the entry (Enter, Cancel, Delete, arrows) and a time-out keep theirs.
    int keyEventCode(uint8_t key);

    bool key_rus_code_get(int row, uint8_t& out);
    bool key_eng_code_get(int row, uint8_t& out);
    bool key_spec_sym_code_get(int row, uint8_t& out);

    // Secret entry (PIN, password, pass phrase): while on, the debug lines of
    // the key path and the "KEY" events carry no key value.
    void setSecretEntry(bool on) { secretEntry_ = on; }
    // The fiscal-core client that sounds the click; the menu hands its own
    // before any thread reads keys.
    void setBios(std::shared_ptr<BIOS> bios) { bios_ = std::move(bios); }
    bool secretEntry() const { return secretEntry_; }

    const std::vector<KEY_DATA>& keyTable() const { return keys_; }
    // Whether mixedModeRoutine has started on its thread.
    bool timerThreadRunning()
    {
        std::lock_guard<std::mutex> g(timerMutex_);
        return routineRunning_;
    }
    size_t hotkeyCount() const { return hotkeys_.size(); }

    std::atomic<bool> keyClick{true};  // the menu switches it from the beeper setting
    std::atomic<g_keypad_t> keyState{KEYPAD_TIMEOUT};        // key1_get's
    std::atomic<g_keypad_t> dialogKeyState{KEYPAD_TIMEOUT};  // the entry dialogs'; the timer writes 6
    std::atomic<bool> locked{false};
    std::atomic<std::thread::id> keysOwner_{};

private:
    void keys_table_init();
    void notifyTimer();
    // Runs the posted menu requests, then sleeps until woken or, for a timed
    // wait, the end of its period (one begins here when none is running).
    void pollPause(std::optional<uint32_t>* periodEnd);
    // Ends this keypad's pause (an unlock, a commit, an event).
    void wakePoll();
    // Ends the pause of every live keypad.
    static void wakeAll();
    void logReturnValue();

    pthread_mutex_t pth_mutex;
    sem_t sem;
    uint8_t bufKey_ = 0;
    uint8_t bufAux_ = 0;
    std::mutex timerMutex_;
    std::mutex modeMutex_;
    std::condition_variable timerCv_;
    uint64_t timerGeneration_ = 0;  // bumped at each notify, under timerMutex_
    bool stopping_ = false;
    bool routineRunning_ = false;
    std::mutex pollMutex_;
    std::condition_variable pollCv_;
    bool pollWake_ = false;
    std::shared_ptr<BIOS> bios_;
    std::shared_ptr<VARNO_TEST_API> testApi_;
    int hotKeyTrigger_ = 666;
    std::vector<Hotkey> hotkeys_;
    std::vector<KEY_HOLD> holds_;
    std::shared_ptr<std::condition_variable> first_;
    std::shared_ptr<std::condition_variable> second_;
    std::atomic<int> currentKey_{-1};
    std::atomic<bool> secretEntry_{false};
    std::vector<KEY_DATA> keys_;
};
