// The menu thread's request queue: posted from any thread, run on the menu
// thread in its key waits and between flows.
#include "menu_requests.h"

#include "menu.h"

#include <exception>
#include <utility>

// Hands work from other threads to one owner thread. While an owner is set, requests wait in a
// mutex-guarded queue until that thread drains it; with no owner they run at once in the caller.
// Around the requests, drain() calls a publish hook, and the Menu methods at the end copy config
// fields into a view that other threads can read instead of config itself.
std::atomic<MenuRequests*> MenuRequests::polled_{nullptr};
std::atomic<void (*)()> MenuRequests::postedWake_{nullptr};

void MenuRequests::post(const std::string& name, Request request)
{
    if (!hasOwner()) {
        request();
        return;
    }
    enqueue({name, std::move(request), nullptr});
}

// Blocks until the request has run and rethrows its exception here. On the owner thread it runs
// inline, because waiting there for its own drain would never end.
void MenuRequests::call(Request request)
{
    if (!hasOwner() || onOwner()) {
        request();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    enqueue({std::string(), std::move(request), done});
    ran.get();
}

void MenuRequests::enqueue(Queued queued)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A name still queued drops the newcomer: "A" posted twice before a drain runs once.
        // Unnamed requests skip this check, so call() never waits on a dropped one.
        if (!queued.name.empty())
            for (const Queued& q : queue_)
                if (q.name == queued.name)
                    return;
        queue_.push_back(std::move(queued));
    }
    if (void (*wake)() = postedWake_.load())
        wake();
}

size_t MenuRequests::drain()
{
    // A request's own key waits poll too: they leave the rest queued for
    // the drain that runs it.
    if (!onOwner() || draining_)
        return 0;
    draining_ = true;
    // Clears the flag on each way out, including the rethrow below, which leaves later requests
    // queued.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{draining_};
    if (publish_)
        publish_();
    size_t ran = 0;
    for (;;) {
        Queued next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                return ran;
            next = std::move(queue_.front());
            // Popped and unlocked before running, so the request itself may post more.
            queue_.pop_front();
        }
        std::exception_ptr failed;
        try {
            next.request();
        } catch (...) {
            // A call's caller gets it; a posted request's reaches the flow.
            if (!next.done)
                throw;
            failed = std::current_exception();
        }
        ++ran;
        // Published before the promise is fulfilled, so a woken caller finds the request's changes
        // already in the view.
        if (publish_)
            publish_();
        if (next.done && failed)
            next.done->set_exception(failed);
        else if (next.done)
            next.done->set_value();
    }
}

void MenuRequests::setOwner(std::thread::id owner) { owner_ = owner; }

bool MenuRequests::onOwner() const
{
    return hasOwner() && owner_.load() == std::this_thread::get_id();
}

size_t MenuRequests::pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void MenuRequests::setPolled(MenuRequests* requests) { polled_ = requests; }

void MenuRequests::setPostedWake(void (*wake)()) { postedWake_ = wake; }

void MenuRequests::drainPolled()
{
    if (MenuRequests* requests = polled_.load())
        requests->drain();
}

void Menu::drainRequests() { requests.drain(); }

void Menu::publishRecords()
{
    MenuRecordsView view;
    view.stage = static_cast<uint64_t>(config.STAGE);
    view.cabinetEnabled = config.IS_CABINET_ENABLE;
    view.ethUp = config.ETH_UP;
    view.wifiUp = config.WIFI_UP;
    view.modemUp = config.IS_2G_UP;
    view.article = config.ARTICLE;
    recordsView.publish(view);
}

MenuRecordsView Menu::publishedRecords()
{
    if (!requests.hasOwner())
        publishRecords();
    return recordsView.get();
}
