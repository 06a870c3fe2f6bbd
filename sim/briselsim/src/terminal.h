// What the simulator's two halves share: the line (frames, records, the
// exchange of one message and its reply) and the dialogues of the requests.
#pragma once
#include "briselsim/briselsim.h"

#include "bankhostsim/serve_thread.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

namespace briselsim {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// A text member, or `fallback` when it is absent or no text.
inline std::string Text(const json& object, const char* key, const std::string& fallback = "")
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Texts from the register may hold bytes that are no UTF-8: they are shown,
// not refused, in what the terminal writes.
template <class J>
inline std::string Dump(const J& value)
{
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// The simulator's state; one serving thread runs everything but the record
// readers, which take `mutex_`.
class BriselSim::Impl {
public:
    explicit Impl(Options options) : options_(std::move(options)) {}

    struct Request {
        json doc;
        std::string method, operation;
        json id;  // as it came, for the final answers
        json params;
    };
    struct Reply {
        Expect kind = Expect::None;
        std::string result;
    };
    // How the host exchange went: no host wanted, the host answered, it
    // could not be reached (the dialogue goes on), or the dialogue ended in
    // it (the line failed, or the register refused the connection).
    enum class Relay { Skipped, Reached, Unreached, Ended };

    bool start(const std::string& root, std::string* error);
    void stop();
    std::string devicePath() const { return root_ + "/dev/" + options_.device; }
    std::string ueventPath() const
    {
        return isUsb() ? root_ + "/sys/class/tty/" + options_.device + "/device/uevent" : "";
    }
    std::string recordDir() const { return root_ + "/briselsim"; }
    std::string radioPath() const
    {
        return options_.bluetoothMac.empty() ? "" : root_ + "/standin/bluetooth/" + options_.bluetoothMac;
    }
    // Bluetooth mode: the terminal's lines in the stand-ins' files (listed:
    // added, else taken out).
    void listInRange(bool listed) const;
    bool isUsb() const { return options_.device.compare(0, 6, "ttyACM") == 0; }
    // Operations reach a bank host when one is named or a refusal is due.
    bool hostWanted() const { return !options_.bankHost.empty() || (options_.refusingHost != 0 && refusing_ >= 0); }

    // The line, the records and the requests (briselsim.cpp).
    void serve();
    bool readMessage(int timeoutMs, std::string& message);
    void checkFrame(const Frame& frame, std::string& message, bool& complete);
    bool sendMessage(const std::string& text);
    bool writeAll(const std::string& bytes);
    // Sends one message and reads the reply it should get; false when the
    // line failed or no reply came.
    bool exchange(const std::string& text, Expect expect, Reply& reply);
    bool checkReply(const std::string& bytes, const std::string& sentId, const std::string& what, Expect expect,
                    Reply& reply);
    bool message(const std::string& method, const ojson* params, Expect expect, Reply* reply = nullptr);
    void handleRequest(const std::string& text);
    void runScript(const Request& request);
    std::string nextId() { return std::to_string(++ids_); }
    void note(const std::string& what);
    void record(const char* file, std::vector<LineRecord>& list, bool in, const std::string& bytes);
    void addJournal(const JournalEntry& entry);
    static bool takeCount(int& count);

    // The dialogues (dialogues.cpp); each returns once the dialogue has
    // ended, its failures noted.
    void runOperation(const Request& request);
    void cardOperation(const Request& request);
    void reconciliation(const Request& request);
    void cardInfo(const Request& request);
    void hostService(const Request& request);
    void report(const Request& request);
    Relay relay(const std::string& data, std::string& answer);
    bool status(const std::string& name);
    bool print(const std::string& slip);
    bool decide(bool& goOn);
    void finalResult(const std::string& method, ojson params);
    void finalOk(const Request& request);
    void finalError(const Request& request, int code, const std::string& text, bool finding = true);
    ojson cardResult(const std::string& code, const std::string& text, long amount, const std::string& rrn,
                     const std::string& hostRc);
    std::string slip(const std::string& title, long amount, const std::string& rrn, const std::string& hostRc,
                     const std::string& verdict);

    Options options_;
    std::string root_;
    int master_ = -1, slave_ = -1, refusing_ = -1;
    int refusingPort_ = 0;
    std::string slaveName_;
    FrameReader reader_;
    bankhostsim::ServeThread thread_;
    long ids_ = 100;
    int serial_ = 0;
    bool strayBefore_ = false;  // the message just sent had a stray byte before it
    // The register's message being put together from its frames.
    std::string assembling_;
    uint32_t nextPart_ = 0, partCount_ = 0;
    std::vector<size_t> partSizes_;
    std::string pending_;  // a request that came while a reply was due

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LineRecord> frames_, messages_;
    std::vector<std::string> findings_;
    std::vector<JournalEntry> journal_;
    long seq_ = 0;
    int operations_ = 0;
    long changes_ = 0;  // counts every change of the records, for WaitFor
};

} // namespace briselsim
