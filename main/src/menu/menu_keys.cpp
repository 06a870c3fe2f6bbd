// Key waits of the menu: the three waits for one key of a set through the
// keypad (they block the calling thread), and the asynchronous key waiter, a
// thread of its own that catches keys while a flow goes on with other work.
// The flow reads asyncKeyReady and asyncKey as atomics; the flags are set
// under asyncKeyMutex so that a wake-up cannot fall between the waiter's look
// and its sleep, and the waiter lets the mutex go before its key wait so that
// a notifier never waits for a key.
#include "menu.h"

#include <algorithm>
#include <utility>

namespace {

// Waits for a key of `keys` or the time-out; the keypad is looked up again
// for every key, and KEY_CANCEL ends the wait once it is gone.
KEYS waitOneOf(const std::shared_ptr<Keypad>& keypad, std::vector<KEYS> keys, long long timeoutUs, const char* who)
{
    keys.push_back(KEY_TIMEOUT);
    for (;;) {
        const std::shared_ptr<Keypad> kp = keypad;
        if (!kp) {
            logERR_c(0, "%s, keypad is null!", who);
            return KEY_CANCEL;
        }
        const int k = kp->key1_get(timeoutUs);
        const auto it = std::find(keys.begin(), keys.end(), k);
        if (it != keys.end())
            return *it;
    }
}

}  // namespace

void Menu::wait(KEYS key, long long timeoutUs)
{
    waitOneOf(keypad, {key}, timeoutUs, "void Menu::wait(KEYS, int64_t)");
}

KEYS Menu::wait(KEYS first, KEYS second, long long timeoutUs)
{
    return waitOneOf(keypad, {first, second}, timeoutUs, "virtual KEYS Menu::wait(KEYS, KEYS, int64_t)");
}

KEYS Menu::wait(std::vector<KEYS> keys, long long timeoutUs)
{
    return waitOneOf(keypad, std::move(keys), timeoutUs, "wait");
}

// The key wait runs in slices so that a stop while armed is seen within one
// slice; a slice that ends without a key is never taken as a key.
void Menu::asyncKeyWait(std::vector<KEYS> keys)
{
    while (asyncKeyRun) {
        {
            std::unique_lock<std::mutex> lock(asyncKeyMutex);
            asyncKeyCv.wait(lock, [this] { return asyncKeyReady.load(); });
            asyncKey = 31;
        }
        if (!asyncKeyRun) {
            logDBG_c(0, "%s Exit", __func__);
            return;
        }
        const std::vector<KEYS> set = keys;
        KEYS key = KEY_TIMEOUT;
        while (key == KEY_TIMEOUT) {
            key = wait(set, kAsyncKeySliceUs);
            if (key == KEY_TIMEOUT && !asyncKeyRun) {
                logDBG_c(0, "%s Exit", __func__);
                return;
            }
        }
        asyncKey = key;
        asyncKeyReady = false;
        logDBG_c(0, "%s Async key : %d", __func__, static_cast<int>(key));
    }
}

void Menu::asyncKeyNotify()
{
    {
        const std::lock_guard<std::mutex> lock(asyncKeyMutex);
        asyncKeyReady = true;
    }
    asyncKeyCv.notify_one();
}

void Menu::asyncKeyThrStop()
{
    {
        const std::lock_guard<std::mutex> lock(asyncKeyMutex);
        asyncKeyRun = false;
        asyncKeyReady = true;
    }
    asyncKeyCv.notify_one();
}
