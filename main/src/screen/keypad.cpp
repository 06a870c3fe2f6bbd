// The keypad: key table, input modes and multi-tap, holds, hot keys, lock,
// click and the test server's KEY events.
#include "keypad.h"

#include "EncodeConvertor.h"
#include "bios.h"
#include "bsp.h"
#include "json_dump.h"
#include "keyboard/keyboard_api.h"
#include "logstore/logstore.h"
#include "menu_requests.h"
#include "platform/ticks.h"
#include "varno_test_api.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/time.h>

// Turns raw key events into characters or action codes and hands them to waiting threads. key1_get
// calls get, which sleeps in pollPause, fetches events and passes the one it takes to
// g_keypad_set; that maps the code through the key table as keypad_mode asks and moves the state
// on. Letters are picked by repeated taps, counted in the globals here, and mixedModeRoutine
// commits a letter when no further tap comes within keyboard_timeout. Key events, posted menu
// requests, unlocking and a change of key owner end the sleep through wakePoll.
std::atomic<uint8_t> timer{0};
std::atomic<uint8_t> keypad_mode{0};
// Taps within the list in use, counted from 1; lookup takes element key_count - 1. It is 0 when
// the next tap has to start a list.
int key_count = 0;
// Taps across the Cyrillic and Latin lists together. Mode 7 needs this total because key_count
// starts again when the taps pass into the second list.
int key_count_add = 0;
// Raw code of the key being tapped, or 0 for none. Code 0 belongs to an action key, whose press
// returns before this is set.
uint8_t old_key1 = 0;
uint8_t return_value = 0;
// Microseconds allowed for another tap, here one second. It is read anew as a window opens.
int keyboard_timeout = 1000000;

Keypad* Keypad::keypad = nullptr;

namespace {

// The period a key wait's time-out is counted in.
constexpr int64_t kPollUs = 50000;
// The longest single sleep of a wait without a time-out.
constexpr uint32_t kForeverTicks = 100 * 60 * 60;
constexpr int kClickUs = 10000;
constexpr int kHoldClickUs = 100000;
constexpr uint8_t kAux = 0xCC;

void logErrno(const char* text) { logERR_c(0, text, std::strerror(errno)); }

// The signed difference survives a wrap of the 32-bit counter: deadline 0xFFFFFFF0 and count 0x10
// differ by 32, so the deadline has passed.
bool reached(uint32_t deadline) { return static_cast<int32_t>(Platform_Ticks() - deadline) >= 0; }

// The live keypads, woken by a key event or a posted menu request.
std::mutex g_keypadsMutex;
// wakeAll walks this list under the mutex and the destructor removes its entry under it, so a
// keypad can't vanish while being woken.
std::vector<Keypad*> g_keypads;

const char* modeWord(uint8_t mode)
{
    switch (mode) {
    case 16: return "FREE_MODE";
    case 4: return "NUMBERS_MODE";
    case 2: return "ENGLISH";
    case 5: return "CYRILLIC + NUMBERS";
    case 6: return "ENGLISH + NUMBERS";
    case 7: return "CYRILLIC + ENGLISH + NUMBERS";
    case 8: return "SPEC_SYMBOLS";
    default: return nullptr;
    }
}

std::vector<uint8_t> range(uint8_t from, uint8_t to)
{
    std::vector<uint8_t> v;
    // The counter is an int because a uint8_t would wrap at a `to` of 0xFF and the loop would not
    // end.
    for (int c = from; c <= to; ++c)
        v.push_back(static_cast<uint8_t>(c));
    return v;
}

// Four capitals and their four small letters (CP866).
std::vector<uint8_t> cyr(uint8_t capitals, uint8_t smalls)
{
    // Both ends are included: cyr(0x94, 0xE4) gives 0x94 to 0x97, then 0xE4 to 0xE7. CP866 has no
    // single distance between capitals and small letters, hence two starts.
    std::vector<uint8_t> v = range(capitals, static_cast<uint8_t>(capitals + 3));
    const std::vector<uint8_t> s = range(smalls, static_cast<uint8_t>(smalls + 3));
    v.insert(v.end(), s.begin(), s.end());
    return v;
}

std::vector<uint8_t> bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// The lookup of a multi-tap list; `wrap` starts the counts again past its end.
bool lookup(const std::vector<uint8_t>& list, bool hasFlag, bool wrap, const char* noFlag, const char* empty,
            uint8_t& out)
{
    if (!hasFlag) {
        logDBG_c(0, "%s", noFlag);
        return false;
    }
    if (list.empty()) {
        logDBG_c(0, "%s", empty);
        return false;
    }
    // With wrapping, the seventh tap on a list of six finds 7, goes back to 1 and gives the first
    // element again. Without it the call fails and `out` stays untouched.
    if (key_count < 1 || static_cast<size_t>(key_count) > list.size()) {
        if (!wrap)
            return false;
        key_count = 1;
        key_count_add = 1;
    }
    out = list[static_cast<size_t>(key_count - 1)];
    return true;
}

}  // namespace

void set_keypad_mode(uint8_t mode)
{
    keypad_mode = mode;
    // A mode with digits, or the free mode, drops a tap sequence in progress. Letter or symbol
    // modes without digits keep it, so the next tap on the same key counts on.
    if (mode & (KEYPAD_MODE_DIGITS | KEYPAD_MODE_FREE)) {
        old_key1 = 0;
        key_count = 0;
        key_count_add = 0;
    }
}

uint8_t get_keypad_mode() { return keypad_mode; }

// Seconds since local midnight: 13:05:09 gives 46800 + 300 + 9 = 47109. The value starts again at
// 0 each midnight.
uint32_t getCurrentTime()
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

uint32_t getCurrentTime_usec()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Cut to 32 bits, the value wraps about every 71.6 minutes; an unsigned difference of two
    // readings still gives shorter spans.
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec));
}

Keypad::Keypad(std::shared_ptr<std::condition_variable> first, std::shared_ptr<std::condition_variable> second,
               std::shared_ptr<VARNO_TEST_API> testApi)
    : testApi_(std::move(testApi))
{
    Keyboard_API_Init("/dev/ttyS10", 0);
    if (sem_init(&sem, 0, 0) != 0)
        logErrno(CP866_TEXT("утверждение (sem_init( &sem, 0, 0 )) == 0 провалено: %s"));
    if (pthread_mutex_init(&pth_mutex, nullptr) != 0)
        logErrno(CP866_TEXT("утверждение (pthread_mutex_init( &pth_mutex, NULL )) == 0 провалено: %s"));
    keypad = this;
    {
        std::lock_guard<std::mutex> g(g_keypadsMutex);
        g_keypads.push_back(this);
    }
    Keyboard_API_SetEventNotify([](void*) { wakeAll(); }, nullptr);
    MenuRequests::setPostedWake(&Keypad::wakeAll);
    keys_table_init();
    keypadModeUnlock();
    Keyboard_API_SetTimeSettings(20, 1500, -1, 0);
    bios_ = std::make_shared<BIOS>();
    first_ = std::move(first);
    second_ = std::move(second);
}

// Ends mixedModeRoutine before the members it uses go away, then leaves the wake list. A thread
// inside get is not waited for, so it must have returned before.
Keypad::~Keypad()
{
    {
        std::lock_guard<std::mutex> g(timerMutex_);
        stopping_ = true;
        // stopping_ ends the routine's wait for a first tap; the changed generation ends its wait
        // inside an open window.
        ++timerGeneration_;
    }
    timerCv_.notify_all();
    {
        std::unique_lock<std::mutex> lk(timerMutex_);
        timerCv_.wait(lk, [this] { return !routineRunning_; });
    }
    if (keypad == this)
        keypad = nullptr;
    {
        std::lock_guard<std::mutex> g(g_keypadsMutex);
        g_keypads.erase(std::remove(g_keypads.begin(), g_keypads.end(), this), g_keypads.end());
    }
    sem_destroy(&sem);
    pthread_mutex_destroy(&pth_mutex);
}

// Rows run up to 39, so KEY_TABLE_ROWS must be at least 40. Flag bits 1, 2, 4 and 8 admit a row to
// the Cyrillic, Latin, digit and symbol lookups, and a value of exactly 32 marks an action key. A
// letter key's 23 is 16 + 4 + 2 + 1.
void Keypad::keys_table_init()
{
    keys_.assign(KEY_TABLE_ROWS, KEY_DATA{});
    auto put = [this](size_t row, uint8_t code, uint8_t digit, std::vector<uint8_t> rus, std::vector<uint8_t> eng,
                      std::vector<uint8_t> spec, uint8_t flags) {
        keys_[row] = KEY_DATA{code, digit, std::move(rus), std::move(eng), std::move(spec), flags};
    };
    put(0, 24, '0', {}, {}, bytes(" @#$%&*"), 28);
    put(1, 18, '1', cyr(0x94, 0xE4), bytes("PQRSpqrs"), {}, 23);
    put(2, 19, '2', cyr(0x98, 0xE8), bytes("TUVtuv"), {}, 23);
    put(3, 20, '3', cyr(0x9C, 0xEC), bytes("WXYZwxyz"), {}, 23);
    put(4, 12, '4', cyr(0x88, 0xA8), bytes("GHIghi"), {}, 23);
    put(5, 13, '5', cyr(0x8C, 0xAC), bytes("JKLjkl"), {}, 23);
    put(6, 14, '6', cyr(0x90, 0xE0), bytes("MNOmno"), {}, 23);
    put(7, 6, '7', {}, {}, bytes(".,!?():;'\""), 28);
    put(8, 7, '8', cyr(0x80, 0xA0), bytes("ABCabc"), {}, 23);
    put(9, 8, '9', cyr(0x84, 0xA4), bytes("DEFdef"), {}, 23);
    // Action keys; 255 rows never match a key.
    static const uint8_t actions[][2] = {{10, 0},  {11, 1},  {12, 2},  {13, 3},  {14, 4},  {15, 5},  {16, 10},
                                         {17, 255}, {18, 255}, {19, 9},  {20, 10}, {21, 9},  {22, 15}, {23, 16},
                                         {24, 17}, {25, 255}, {26, 21}, {27, 23}, {28, 255}, {29, 25}, {30, 27},
                                         {31, 22}, {32, 31}, {33, 32}, {34, 33}, {35, 34}, {36, 36}, {38, 38},
                                         {39, 28}};
    for (const auto& a : actions)
        put(a[0], a[1], 0, {}, {}, {}, a[1] == 255 ? 0 : 32);
    std::vector<uint8_t> commaSymbols = bytes("+-/=^_{}");
    commaSymbols.push_back(0xB3);  // the CP866 vertical line
    commaSymbols.push_back('~');
    // Flags 60 contain 32, but the action test compares for equality, so this key still gives
    // characters. In mode 5 ten taps give its symbols and the eleventh the comma.
    put(37, 26, ',', {}, {}, commaSymbols, 60);
}

bool Keypad::isInteger(int key)
{
    switch (key) {
    case 6: case 7: case 8: case 12: case 13: case 14: case 18: case 19: case 20: case 24: return true;
    default: return false;
    }
}

void Keypad::hot_keys_init()
{
    logDBG_c(0, "HOT KEYS INIT");
    if (key_hold_init(hotKeyTrigger_, 80000) != 0)
        logERR_c(0, "HOT KEYS INIT FAILED!!!");
    logDBG_c(0, "HOT KEYS INIT COMPLETE");
}

int Keypad::getCurrentKey() { return currentKey_; }

void Keypad::keypadModeLock()
{
    std::lock_guard<std::mutex> g(modeMutex_);  // a failed lock throws
    logDBG_c(0, "keypadModeLock");
    currentKey_ = -1;
    locked = true;
}

void Keypad::keypadModeUnlock()
{
    {
        std::lock_guard<std::mutex> g(modeMutex_);
        logDBG_c(0, "keypadModeUnlock");
        locked = false;
    }
    // A get that met the lock sleeps without a period, so without this wake it could miss the
    // unlock until the next key or request.
    wakePoll();
}

// Other threads in get stop fetching and their time-outs stand still. The wake matters for the new
// owner too, which may be asleep because it was shut out before.
void Keypad::keysOnlyTo(std::thread::id owner)
{
    keysOwner_ = owner;
    wakePoll();
}

void Keypad::keysToAll()
{
    keysOwner_ = std::thread::id();
    wakePoll();
}

// The flag is set under pollMutex_ so that a wake arriving between a fetch and the sleep is kept
// for pollPause's predicate.
void Keypad::wakePoll()
{
    {
        std::lock_guard<std::mutex> g(pollMutex_);
        pollWake_ = true;
    }
    pollCv_.notify_all();
}

// Takes g_keypadsMutex and then a keypad's pollMutex_; taking them in the reverse order elsewhere
// could deadlock.
void Keypad::wakeAll()
{
    std::lock_guard<std::mutex> g(g_keypadsMutex);
    for (Keypad* k : g_keypads)
        k->wakePoll();
}

void Keypad::pollPause(std::optional<uint32_t>* periodEnd)
{
    // The menu thread runs what other threads posted to it while it waits.
    MenuRequests::drainPolled();
    // A period begins once the requests have run, as the 50-ms poll's did.
    if (periodEnd != nullptr && !*periodEnd)
        *periodEnd = Platform_Ticks() + Platform_MsToTicks(kPollUs / 1000);
    const uint32_t deadline = periodEnd != nullptr ? **periodEnd : Platform_Ticks() + kForeverTicks;
    std::unique_lock<std::mutex> lk(pollMutex_);
    Platform_TickWaitUntil(pollCv_, lk, deadline, [this] { return pollWake_; });
    pollWake_ = false;
}

// Blocks until it can report a taken event, a commit found in `state`, or KEYPAD_TIMEOUT. A
// timeoutUs below 1 waits without limit. The owner is tested before the lock, so a thread without
// the keys doesn't fetch even to drop them.
void Keypad::get(std::atomic<g_keypad_t>& state, uint8_t& key, uint8_t& aux, int64_t timeoutUs)
{
    // A time-out counts 50-ms periods of the platform clock: a period ends at
    // its tick or on a jump of the clock past it (a jump ends one period, not
    // the whole time-out); a wake for a key or a request ends only the sleep.
    int64_t left = timeoutUs;
    std::optional<uint32_t> periodEnd;
    for (;;) {
        // Another thread owns the keys: nothing is fetched here, and the
        // wait does not count toward the time-out.
        const std::thread::id owner = keysOwner_;
        if (owner != std::thread::id() && owner != std::this_thread::get_id()) {
            pollPause(nullptr);
            periodEnd.reset();
            continue;
        }
        Keyboard_KeyEvent_t* events = nullptr;
        int count = 0;
        int reserved = 0;
        // Events are still fetched under the lock, so that presses made behind a message don't
        // come out after the unlock.
        if (locked) {
            Keyboard_API_GetKeyEvents(&events, &count, &reserved);
            for (int i = 0; i < count; ++i) {
                key = static_cast<uint8_t>(events[i].code & 0xFF);
                aux = kAux;
                g_keypad_set(&state, &key, &aux);
                currentKey_ = key;
                // Not which key: it may be a digit of a PIN.
                if (events[i].kind == KEYBOARD_EVENT_PRESS)
                    logDBG_c(0, "keypad: a key dropped, a message holds the screen");
            }
            // Time spent locked does not count toward the time-out.
            pollPause(nullptr);
            periodEnd.reset();
            continue;
        }
        // A committed letter is answered before fetching, so that no fetched
        // event is thrown away with this return.
        if (state == KEYPAD_COMMITTED) {
            // In a mixed mode this clears the tap sequence and leaves `key` as the caller passed
            // it, not as a character.
            g_keypad_set(&state, &key, &aux);
            return;
        }
        Keyboard_API_GetKeyEvents(&events, &count, &reserved);
        for (int i = 0; i < count; ++i) {
            const uint8_t code = static_cast<uint8_t>(events[i].code & 0xFF);
            g_keypad_t taken;
            // The menu and card keys count on release, other keys on press. A press of those two
            // matches no branch and is passed over.
            if (events[i].kind == KEYBOARD_EVENT_PRESS && code != KEY_MENU && code != KEY_CARD)
                taken = KEYPAD_PRESSED;
            else if (events[i].kind == KEYBOARD_EVENT_RELEASE && (code == KEY_MENU || code == KEY_CARD))
                taken = KEYPAD_PRESSED;
            else if (events[i].kind == KEYBOARD_EVENT_RELEASE && code == 29)
                taken = KEYPAD_RELEASE_29;
            else if (events[i].kind == KEYBOARD_EVENT_HOLD)
                taken = KEYPAD_HOLD;
            else
                continue;
            key = code;
            aux = kAux;
            // Set before the translation, which reads the state and may move it on to
            // KEYPAD_NEW_CHAR or KEYPAD_ACTION.
            state = taken;
            g_keypad_set(&state, &key, &aux);
            if (keyClick)
                bios_->beep(taken == KEYPAD_HOLD ? kHoldClickUs : kClickUs);
            return;
        }
        if (timeoutUs < 1) {
            pollPause(nullptr);
            continue;
        }
        pollPause(&periodEnd);
        if (!reached(*periodEnd))
            continue;
        periodEnd.reset();
        // Whole periods are taken off, so the time-out rounds up: 120000 leaves 70000, 20000, then
        // -30000, and ends after three periods, about 150 ms.
        left -= kPollUs;
        if (left < 1) {
            logDBG_c(0, "%s TIMEOUT!", "get");
            state = KEYPAD_TIMEOUT;
            return;
        }
    }
}

void Keypad::logReturnValue()
{
    if (secretEntry_)
        logDBG_c(0, "BUTTON RETURN VALUE: (secret)");
    else
        logDBG_c(0, "BUTTON RETURN VALUE: 0x%02x", return_value);
}

// Replaces the raw code in *key with a character and moves the state on. The result is 0 on every
// path; where no character is found, *key stays the raw code, as it does for action keys and in
// free mode.
int Keypad::g_keypad_set(std::atomic<g_keypad_t>* statePtr, uint8_t* key, uint8_t* aux)
{
    (void)aux;
    std::atomic<g_keypad_t>& state = *statePtr;
    const uint8_t mode = keypad_mode;
    if (const char* word = modeWord(mode))
        logDBG_c(0, "%s", word);
    if (mode == KEYPAD_MODE_FREE) {
        return_value = *key;
        key_count = 0;
        key_count_add = 0;
        return 0;
    }
    if (state == KEYPAD_PRESSED) {
        for (const KEY_DATA& row : keys_) {
            if (row.code == *key && row.flags == 32) {
                logDBG_c(0, "ACTION_MODE");
                // An action key ends the letter in progress: with timer at 0 the woken routine
                // commits nothing, and old_key1 at 0 makes the next letter key a first tap.
                timer = 0;
                notifyTimer();
                old_key1 = 0;
                state = KEYPAD_ACTION;
                return 0;
            }
        }
    }
    if (mode == KEYPAD_MODE_DIGITS) {
        bool found = false;
        for (const KEY_DATA& row : keys_) {
            if (row.code == *key && (row.flags & 4)) {
                found = true;
                return_value = row.digit;
                // A digit is final at once, so the state moves on here and no tap window opens.
                if (state == KEYPAD_PRESSED)
                    state = KEYPAD_NEW_CHAR;
            }
        }
        if (!found) {
            logERR_c(0, "BUTTON NOT AVAILIBLE IN NUMBERS_MODE!");
            return 0;
        }
    } else if (mode & (KEYPAD_MODE_CYRILLIC | KEYPAD_MODE_LATIN | KEYPAD_MODE_SYMBOLS)) {
        logDBG_c(0, "MIXED_MODE");
        if (state == KEYPAD_PRESSED) {
            // The first tap opens the window, another on the same key counts on and renews it, and
            // a different key starts its own count. That last case sets KEYPAD_NEW_CHAR, which
            // marks the start of a new character; otherwise the state stays KEYPAD_PRESSED.
            if (old_key1 == 0) {
                timer = 1;
                notifyTimer();
                old_key1 = *key;
                key_count = key_count_add = 1;
            } else if (old_key1 == *key) {
                ++key_count;
                ++key_count_add;
                notifyTimer();
            } else {
                state = KEYPAD_NEW_CHAR;
                notifyTimer();
                old_key1 = *key;
                key_count = key_count_add = 1;
            }
        }
        // Clearing old_key1 makes the next press of the same key a new letter instead of one more
        // tap.
        if (state == KEYPAD_COMMITTED) {
            old_key1 = 0;
            key_count = key_count_add = 0;
            return 0;
        }
        int rowIndex = -1;
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i].code == *key && (keys_[i].flags & (1 | 2 | 8))) {
                rowIndex = static_cast<int>(i);
                break;
            }
        }
        if (rowIndex < 0) {
            logDBG_c(0, "BUTTON NOT AVAILIBLE IN MIXED MODE!");
            old_key1 = 0;
            key_count = key_count_add = 0;
            return 0;
        }
        const KEY_DATA& row = keys_[static_cast<size_t>(rowIndex)];
        const bool hasRus = row.flags & 1;
        const bool hasEng = row.flags & 2;
        const int rusSize = static_cast<int>(row.rus.size());
        const int engSize = static_cast<int>(row.eng.size());
        const int specSize = static_cast<int>(row.spec.size());
        uint8_t out = return_value;
        bool ok = true;
        // The digit follows the letters, and key_count at 0 lets the next tap start over: key 18
        // in mode 5 gives eight letters, then '1', then the first letter again.
        auto digit = [&](bool clearBoth) {
            out = row.digit;
            key_count = 0;
            if (clearBoth)
                key_count_add = 0;
        };
        switch (mode) {
        case 1:
            // Keys without Cyrillic letters, such as 24 and 6, give their symbols instead.
            ok = hasRus ? key_rus_code_get(rowIndex, out) : key_spec_sym_code_get(rowIndex, out);
            break;
        case 2:
            ok = hasEng ? key_eng_code_get(rowIndex, out) : key_spec_sym_code_get(rowIndex, out);
            break;
        case 5:
        case 6: {
            const bool letters = mode == 5 ? hasRus : hasEng;
            const int size = mode == 5 ? rusSize : engSize;
            if (letters) {
                if (key_count <= size)
                    ok = mode == 5 ? key_rus_code_get(rowIndex, out) : key_eng_code_get(rowIndex, out);
                else
                    digit(true);
            } else if (key_count > specSize) {
                digit(true);
            } else {
                ok = key_spec_sym_code_get(rowIndex, out);
            }
            break;
        }
        case 7:
            // The total picks the list. Key 19 has eight Cyrillic and six Latin letters: taps 1 to
            // 8 give the first, 9 to 14 the second, 15 gives '2', and 16 starts again.
            if (!hasRus) {
                if (key_count > specSize)
                    digit(false);
                else
                    ok = key_spec_sym_code_get(rowIndex, out);
            } else if (key_count_add > rusSize + engSize) {
                digit(true);
            } else if (key_count_add > rusSize) {
                // The counts are still equal on the first tap past the Cyrillic list, 9 and 9 for
                // key 19. key_count then drops to 1 once, and stays eight behind as the index into
                // the Latin list.
                if (key_count == key_count_add)
                    key_count = 1;
                ok = key_eng_code_get(rowIndex, out);
            } else {
                ok = key_rus_code_get(rowIndex, out);
            }
            break;
        case 8:
            ok = key_spec_sym_code_get(rowIndex, out);
            break;
        default:
            break;  // no character: the last one comes back
        }
        if (!ok)
            return 0;
        return_value = out;
    }
    logDBG_c(0, "BUTTON SET UPDATE");
    logDBG_c(0, "BUTTON ACTION: %d", static_cast<int>(state.load()));
    logReturnValue();
    *key = return_value;
    return 0;
}

bool Keypad::key_rus_code_get(int row, uint8_t& out)
{
    const KEY_DATA& r = keys_.at(static_cast<size_t>(row));
    // The list wraps in mode 1 alone; in modes 5 and 7 the caller moves on to the digit or the
    // Latin list before key_count passes its end.
    return lookup(r.rus, r.flags & 1, keypad_mode == KEYPAD_MODE_CYRILLIC, "BUTTON NOT AVAILIBLE IN CYRILLIC MODE!\n",
                  "BUTTON NOT EXIST CYRILLIC SYMBOLS!\n", out);
}

bool Keypad::key_eng_code_get(int row, uint8_t& out)
{
    const KEY_DATA& r = keys_.at(static_cast<size_t>(row));
    return lookup(r.eng, r.flags & 2, true, "BUTTON NOT AVAILIBLE IN ENGLISH MODE!\n",
                  "BUTTON NOT EXIST ENGLISH SYMBOLS!\n", out);
}

bool Keypad::key_spec_sym_code_get(int row, uint8_t& out)
{
    const KEY_DATA& r = keys_.at(static_cast<size_t>(row));
    return lookup(r.spec, r.flags & 8, true, "BUTTON NOT AVAILIBLE IN SPEC_SYMBOLS MODE!\n",
                  "BUTTON NOT EXIST SPECIAL SYMBOLS SYMBOLS!\n", out);
}

// Returns the key's character or code, KEY_TIMEOUT, or -1 for a key that doesn't count, such as
// one taken just as the lock was set.
int Keypad::key1_get(long long timeoutUs)
{
    if (!first_ || !second_) {
        logERR_c(0, "%s:: nullptr!", "key1_get");
        return -1;
    }
    for (;;) {
        clr();
        uint8_t key = 0;
        uint8_t aux = 0;
        get(keyState, key, aux, timeoutUs);
        const g_keypad_t state = keyState;
        // A time-out is reported with the code it answers.
        keyGetEvent(state == KEYPAD_TIMEOUT ? static_cast<uint8_t>(KEY_TIMEOUT) : key);
        switch (state) {
        case KEYPAD_PRESSED:
        case KEYPAD_NEW_CHAR:
        case KEYPAD_COMMITTED:
        case KEYPAD_ACTION:
            currentKey_ = key;
            return locked ? -1 : key;
        case KEYPAD_HOLD: {
            currentKey_ = key;
            // A hold is reported for keys registered with key_hold_init; another key's hold gives
            // -1.
            return key_hold_search(key) != nullptr ? key : -1;
        }
        case KEYPAD_RELEASE_29:
            // Wakes a waiter on second_ and waits again with the full time-out.
            second_->notify_one();
            continue;
        case KEYPAD_TIMEOUT:
            return KEY_TIMEOUT;
        default:
            return -1;
        }
    }
}

// Maps key codes to the numbers on the keys, so 13 gives 5. KEY_0 gives 0, or 10 with zeroAsTen;
// the double zero keeps its code.
int Keypad::cmd_code_to_int_convert(int key, bool zeroAsTen)
{
    static const int digits[][2] = {{18, 1}, {19, 2}, {20, 3}, {12, 4}, {13, 5}, {14, 6}, {6, 7}, {7, 8}, {8, 9}};
    for (const auto& d : digits)
        if (d[0] == key)
            return d[1];
    if (key == KEY_0)
        return zeroAsTen ? 10 : 0;
    if (key == KEY_DOUBLE_ZERO)
        return KEY_DOUBLE_ZERO;
    return -1;
}

// A time-out counts as `first`, so pass the choice for no answer there. Another key is ignored and
// the time-out starts anew.
KEYS Keypad::wait(KEYS first, KEYS second, uint64_t timeoutUs)
{
    for (;;) {
        const int k = key1_get(static_cast<long long>(timeoutUs));
        if (k == first || k == KEY_TIMEOUT)
            return first;
        if (k == second)
            return second;
    }
}

// Works on a state of its own, leaving keyState alone, and waits without a time-out. An action
// key, a hold or a new character gives -1.
int Keypad::key2_get()
{
    clr();
    std::atomic<g_keypad_t> state{KEYPAD_TIMEOUT};
    uint8_t key = 0;
    uint8_t aux = 0;
    get(state, key, aux, 0);
    return state == KEYPAD_PRESSED ? key + '0' : -1;
}

void Keypad::set(g_keypad_t, uint8_t key, uint8_t aux)
{
    if (pthread_mutex_lock(&pth_mutex) != 0)
        logErrno(CP866_TEXT("утверждение (pthread_mutex_lock( &pth_mutex )) == 0 провалено: %s"));
    bufKey_ = key;
    bufAux_ = aux;
    int val = 0;
    if (sem_getvalue(&sem, &val) != 0)
        logErrno(CP866_TEXT("утверждение (sem_getvalue( &sem, &val )) == 0 провалено: %s"));
    // The semaphore is a full flag for the one-key buffer, where a newer key overwrites the older.
    // A post on top of 1 would leave two counts for one key.
    if (val == 0 && sem_post(&sem) != 0)
        logErrno(CP866_TEXT("утверждение (sem_post(&sem)) == 0 провалено: %s"));
    if (pthread_mutex_unlock(&pth_mutex) != 0)
        logErrno(CP866_TEXT("утверждение (pthread_mutex_unlock( &pth_mutex )) == 0 провалено: %s"));
}

void Keypad::clr()
{
    if (pthread_mutex_lock(&pth_mutex) != 0)
        logErrno(CP866_TEXT("утверждение (pthread_mutex_lock( &pth_mutex )) == 0 провалено: %s"));
    int val = 0;
    if (sem_getvalue(&sem, &val) != 0)
        logErrno(CP866_TEXT("утверждение (sem_getvalue( &sem, &val )) == 0 провалено: %s"));
    // The value is tested first because sem_wait on 0 would block with the mutex held. The
    // buffered bytes themselves stay.
    if (val == 1 && sem_wait(&sem) != 0)
        logErrno(CP866_TEXT("утверждение (sem_wait( &sem )) == 0 провалено: %s"));
    if (pthread_mutex_unlock(&pth_mutex) != 0)
        logErrno(CP866_TEXT("утверждение (pthread_mutex_unlock( &pth_mutex )) == 0 провалено: %s"));
}

// Returns 0 when added, -1 when refused, and 1 when the number is taken, in which case the old
// entry stays.
int Keypad::hotkey_add(int num, const std::string& action, const std::string& data)
{
    if (num > 39 || action.empty())
        return -1;
    if (hotkey_exist(num))
        return 1;
    hotkeys_.push_back(Hotkey{num, action, data});
    logDBG_c(0, "hotkey_add():: \n\tTable size = %d \n\t addNum = %d\t addAction = %s\t addData  = %s\t",
             static_cast<int>(hotkeys_.size()), num, action.c_str(), data.c_str());
    return 0;
}

int Keypad::hotkey_add(const Hotkey* key)
{
    if (key == nullptr || key->num > 39 || key->action.empty())
        return -1;
    if (hotkey_exist(key->num))
        return 1;
    hotkeys_.push_back(*key);
    return 0;
}

// Here 1 means removed and 0 not found.
int Keypad::hotkey_del(int num)
{
    for (auto it = hotkeys_.begin(); it != hotkeys_.end(); ++it) {
        if (it->num == num) {
            hotkeys_.erase(it);
            return 1;
        }
    }
    return 0;
}

// The pointer leads into the vector, so adding or deleting a hot key may leave it dangling; look
// it up again after a change.
Hotkey* Keypad::hotkey_get(int num)
{
    for (Hotkey& h : hotkeys_)
        if (h.num == num)
            return &h;
    return nullptr;
}

bool Keypad::hotkey_exist(int num) { return hotkey_get(num) != nullptr; }

// Refuses a key already in the table, so a second hot_keys_init logs a failure. Use
// key_hold_update to change a time.
int Keypad::key_hold_init(int key, long usec)
{
    logDBG_c(0, "KEY %d HOLD INIT %ld usec", key, usec);
    if (key > 39) {
        logDBG_c(0, "UKNOWN KEY!!!");
        return -1;
    }
    if (usec < 1) {
        logDBG_c(0, "WRONG HOLD TIME!!!");
        return -1;
    }
    for (const KEY_HOLD& h : holds_) {
        if (h.key == key) {
            logDBG_c(0, "THIS KEY ALREADY EXIST!!!");
            return -1;
        }
    }
    holds_.push_back(KEY_HOLD{key, usec});
    return 0;
}

void Keypad::key_hold_deinit(int key)
{
    logDBG_c(0, "KEY %d HOLD DEINIT", key);
    key_hold_delete(key);
}

int Keypad::key_hold_delete(int key)
{
    logDBG_c(0, "KEY %d HOLD DELETE", key);
    if (key > 39) {
        logDBG_c(0, "UNKNOWN KEY!!!");
        return -1;
    }
    if (holds_.empty()) {
        logDBG_c(0, "KEY HOLD TABLE IS EMPTY");
        return -1;
    }
    for (auto it = holds_.begin(); it != holds_.end(); ++it) {
        if (it->key == key) {
            holds_.erase(it);
            return 0;
        }
    }
    logDBG_c(0, "KEY NOT FOUND!!!");
    return -1;
}

Keypad::KEY_HOLD* Keypad::key_hold_search(int key)
{
    // Reached from the key path: a secret's hold leaves no key in the log.
    const bool quiet = secretEntry_;
    if (!quiet)
        logDBG_c(0, "KEY %d HOLD SEARCH", key);
    if (holds_.empty()) {
        logDBG_c(0, "KEY HOLD TABLE IS EMPTY");
        return nullptr;
    }
    for (KEY_HOLD& h : holds_) {
        if (h.key == key) {
            if (!quiet)
                logDBG_c(0, "KEY %d HOLD FOUND", key);
            return &h;
        }
    }
    return nullptr;
}

// Replaces the time of the entry with the same key; a missing key gives -1 and is not added.
int Keypad::key_hold_update(const KEY_HOLD* hold)
{
    if (hold == nullptr) {
        logDBG_c(0, "NULL KEY HOLD POINTER!!!");
        return -1;
    }
    logDBG_c(0, "KEY %d HOLD UPDATE", hold->key);
    for (KEY_HOLD& h : holds_) {
        if (h.key == hold->key) {
            h.usec = hold->usec;
            return 0;
        }
    }
    return -1;
}

// The new generation is what mixedModeRoutine sees as another tap. Set `timer` before calling, and
// don't hold timerMutex_, which is taken here.
void Keypad::notifyTimer()
{
    {
        std::lock_guard<std::mutex> g(timerMutex_);
        ++timerGeneration_;
    }
    timerCv_.notify_all();
}

void Keypad::startTimer()
{
    timer = 1;
    notifyTimer();
}

// Renews an open window; with timer at 0 the routine stays in its first wait.
void Keypad::updateTimer() { notifyTimer(); }

// The routine leaves its window without a commit and waits for the timer to be armed again.
void Keypad::stopTimer()
{
    timer = 0;
    notifyTimer();
}

// Blocks its thread until the destructor sets stopping_. The mutex is let go inside the two waits:
// one for the timer to be armed, one for another tap or the window's end.
void Keypad::mixedModeRoutine()
{
    std::unique_lock<std::mutex> lk(timerMutex_);
    routineRunning_ = true;
    timer = 0;
    while (!stopping_) {
        timerCv_.wait(lk, [this] { return timer != 0 || stopping_; });
        if (stopping_)
            break;
        // Each notification (another press) opens a new full window.
        const uint64_t seen = timerGeneration_;
        // With the default second, taps at 0 and 0.6 s put the commit at 1.6 s.
        const uint32_t deadline = Platform_Ticks() + Platform_UsToTicks(static_cast<uint64_t>(keyboard_timeout));
        const bool notified =
            Platform_TickWaitUntil(timerCv_, lk, deadline, [this, seen] { return timerGeneration_ != seen; });
        // A window that ran out with the timer still armed commits the letter, and a get called
        // with dialogKeyState returns it. wakePoll takes pollMutex_ while timerMutex_ is held, so
        // keep to that order.
        if (!notified && timer == 1) {
            timer = 0;
            dialogKeyState = KEYPAD_COMMITTED;
            wakePoll();
        }
    }
    routineRunning_ = false;
    // Under the lock: the keypad may be gone as soon as it is let go.
    timerCv_.notify_all();
}

void Keypad::emulateEnterKeyDown() { KeyDown(KEY_ENTER); }

void Keypad::emulateEnterKeyUp() { KeyUp(KEY_ENTER); }

// During secret entry key code 13 and the character '5' (53) are both masked, while code 10
// passes.
int Keypad::keyEventCode(uint8_t key)
{
    // Codes below the first character are keys; only the digit keys among
    // them are part of a secret.
    if (secretEntry_ && (isInteger(key) || key >= 0x20))
        return KEY_EVENT_MASKED;
    return key;
}

// Does nothing without a test server, and an event whose dump is empty is not added.
void Keypad::keyGetEvent(uint8_t key)
{
    if (!testApi_)
        return;
    nlohmann::json event;
    event["type"] = VARNO_TEST_API::EVENT_KEY;
    event["data"]["keyData"]["keyPress"] = keyEventCode(key);
    const std::string text = jsonDump(event);
    if (!text.empty())
        testApi_->addEvent(text);
}
