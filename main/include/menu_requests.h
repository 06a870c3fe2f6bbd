// The menu thread's requests and the read view of its records. The menu
// thread owns the Menu's records; another thread that must change them posts
// a request, which the menu thread runs in its key waits (a post wakes them)
// and between flows. A thread that only reads takes the view, which the menu
// thread publishes from its records under the view's one lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class MenuRequests {
public:
    using Request = std::function<void()>;

    // A request runs inside whatever key wait the menu thread is in: it must
    // not take a lock that a flow holds over a key wait (cabinetMutex).
    //
    // Queues `request` from any thread; one with the `name` of a request
    // still queued is dropped (a periodic check posts each pass). Without an
    // owner (a Menu that runs no menu thread) it runs at once, on the caller.
    void post(const std::string& name, Request request);
    // Runs `request` on the owner and returns once it has run: at once on
    // the owner itself or without one, else queued and waited for.
    void call(Request request);
    // On the owner: runs what is queued, in order, and what those post;
    // elsewhere, or inside a request's own key waits, nothing. How many ran.
    size_t drain();

    // The thread that runs the requests; before it starts draining.
    void setOwner(std::thread::id owner);
    bool onOwner() const;
    bool hasOwner() const { return owner_.load() != std::thread::id(); }
    size_t pending() const;
    // The publishing of the view: run by every drain on the owner, before
    // its requests and after each (a call returns once the view holds what
    // it changed). Set before the owner starts.
    void setPublish(std::function<void()> publish) { publish_ = std::move(publish); }

    // The requests that the keypad's poll drains: the running program's,
    // set before its threads start (none in a test without a menu thread).
    static void setPolled(MenuRequests* requests);
    static void drainPolled();
    // Called after each request queued, so that the key wait that drains
    // them wakes for it (the keypad sets it); null for none.
    static void setPostedWake(void (*wake)());

private:
    struct Queued {
        std::string name;
        Request request;
        std::shared_ptr<std::promise<void>> done;  // a call's, told after the view
    };
    void enqueue(Queued queued);
    mutable std::mutex mutex_;
    std::deque<Queued> queue_;  // under mutex_
    std::atomic<std::thread::id> owner_{};
    bool draining_ = false;  // the owner's alone
    std::function<void()> publish_;
    static std::atomic<MenuRequests*> polled_;
    static std::atomic<void (*)()> postedWake_;
};

// What the other threads read of the menu thread's records.
struct MenuRecordsView {
    uint64_t stage = 0;
    bool cabinetEnabled = false;
    bool ethUp = false;
    bool wifiUp = false;
    bool modemUp = false;
    std::string article;

    bool belowFiscalStage() const { return stage <= 1; }
};

// The view under its one lock: the menu thread publishes, others copy.
class MenuRecordsSnapshot {
public:
    void publish(const MenuRecordsView& view)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        view_ = view;
    }
    MenuRecordsView get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return view_;
    }

private:
    mutable std::mutex mutex_;
    MenuRecordsView view_;  // under mutex_
};
