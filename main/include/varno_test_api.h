// VARNO_TEST_API: the test and automation server of the main program.
// Two TCP channels: commands (a JSON request of tasks in, one answer out)
// and events (keys, screens, prints, time and shift changes pushed out).
// Producers on any thread queue ready JSON texts with addEvent while the
// events channel is open; a sender thread writes them in the order accepted.
// The queue keeps the newest queue_limit texts, so a client that stops
// reading never slows a producer.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include "goods_new.h"
#include "position_new.h"

#include <array>
#include <ctime>
#include <list>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

struct sockaddr_in;
class Receipt_new;

class VARNO_TEST_API {
public:
    // "type" of each event kind.
    static constexpr const char* EVENT_KEY = "KEY";
    static constexpr const char* EVENT_LCD = "LCD";
    static constexpr const char* EVENT_PRINTER = "PRINTER";
    static constexpr const char* EVENT_TIME = "TIME";
    static constexpr const char* EVENT_SHIFT = "SHIFT";

    enum EVENT_SHIFT_STATUS { SHIFT_OPENED = 0, SHIFT_CLOSED = 1, SHIFT_24 = 2 };

    enum SERVER_STATE {
        SERVER_UP = 1,
        ACCEPT = 2,
        MESSAGE_WAIT = 3,
        PARSE = 4,
        GO_DOING_ACTIONS = 5,
        ANSWER = 6,
        SERVER_DOWN = 7,
        SLEEP = 8,
    };

    // What a step of the state machine returns when a request's tasks are ready.
    static constexpr int ACTIONS_CODE = 12345;
    static constexpr uint16_t DEFAULT_PORT = 3425;
    static constexpr uint16_t DEFAULT_EVENTS_PORT = 3426;
    // How long, on the ticks, a client may owe its events connection or a
    // complete request while another client waits, before it is let go.
    static constexpr uint32_t DEFAULT_IDLE_SECONDS = 30;
    // Largest receive, and largest message with its delimiter.
    static constexpr size_t BUF_SIZE = 200000;
    // The message delimiter: four characters, not a line end.
    static constexpr const char* DELIMITER = "/r/n";

    // The counter names a client may ask for.
    static const char* const SHIFT_NUM_;
    static const char* const NEXT_REC_NUM_;
    static const char* const SALE_SUMS_;
    static const char* const SALE_CNTS_;
    static const char* const RET_SUMS_;
    static const char* const RET_CNTS_;
    static const char* const PURCHASE_SUMS_;
    static const char* const RET_PURCHASE_SUMS_;
    static const char* const CASH_;
    static const char* const CARD_;
    static const char* const ADVANCE_;
    static const char* const CREDIT_;
    static const char* const EXCHANGE_;
    static const char* const REC_SUMS_;
    static const char* const REC_CNTS_;
    static const char* const DISCOUNT_SUMS_;
    static const char* const SALE_;
    static const char* const RET_;
    static const char* const CANCELED_;
    static const char* const DEFFERED_;
    static const char* const INSERT_;
    static const char* const RESERVE_;
    static const char* const SALE_TAXS_;
    static const char* const RET_TAXS_;
    static const char* const NDS_18_;
    static const char* const NDS_10_;
    static const char* const NDS_0_;
    static const char* const WITHOUT_NDS_;
    static const char* const NDS_18_118_;
    static const char* const NDS_10_110_;
    static const char* const X_Z_DATA_;
    static const char* const OPERATION_CNT_;
    static const char* const DOC_NUM_;
    static const char* const CASH_IN_DRAWER_;
    static const char* const SALE_CNT_;
    static const char* const SALE_SUM_;
    static const char* const RET_CNT_;
    static const char* const RET_SUM_;
    static const char* const CANCELED_CNT_;
    static const char* const CANCELED_SUM_;
    static const char* const INSERT_CNT_;
    static const char* const INSERT_SUM_;
    static const char* const RESERVE_CNT_;
    static const char* const RESERVE_SUM_;
    static const char* const DEP_SALE_SUM_;
    static const char* const DEP_RET_SUM_;
    static const char* const PURCHASE_CNT_;
    static const char* const RET_PURCHASE_CNT_;
    static const char* const COR_DATA_;
    static const char* const CNT_;
    // All fifty, in their order.
    static const std::vector<std::string>& counterNames();
    // The command vocabulary, in the order commands are looked up.
    static const std::vector<std::string>& commandNames();

    struct KEYPAD_CTRL_TASK {
        std::string action;  // "KEY_DOWN", "KEY_UP" or "KEY_HOLD"
        int key1 = -1;
        int key2 = -1;
    };
    // A BMP image of the 128 x 64 one-bit screen: header and frame.
    static constexpr size_t SCREEN_BYTES = 1086;
    struct LCD_SCREEN_TASK {
        std::array<uint8_t, SCREEN_BYTES> screen{};
        std::vector<int> screen_codes;  // the same bytes, for the answer
    };
    struct KEYPAD_MODE_TASK {
        int mode = 0;
    };
    struct CFG_FIELD {
        std::string name;
        std::string value;
    };
    struct CFG_GET_TASK {
        std::vector<CFG_FIELD> fields;
    };
    struct CONTERS_GET_TASK {
        nlohmann::json counters_data;  // null until a group is found
        std::vector<std::string> counters;
    };
    struct GOODS {
        std::string code;
        int64_t pos_num = 0;
        Position_new position;
    };
    // One cloud exchange the sniffer kept: URL, (request, answer).
    using SNIFFER_RECORD = std::pair<std::string, std::pair<std::string, std::string>>;
    struct MENU {
        std::string leaf = "PARENT";
        std::string parent = "ROOT";
        std::string current = "CUR_ITEM";
        std::vector<std::string> childs;
    };
    // One task of a request: its arguments as parsed, its outcome as run.
    struct TASK {
        int task_id = -1;
        std::string command;
        KEYPAD_CTRL_TASK keypad_ctrl;
        LCD_SCREEN_TASK lcd_screen;
        KEYPAD_MODE_TASK keypad_mode;
        std::string loader_status;
        CFG_GET_TASK cfg_get;
        CONTERS_GET_TASK counters_get;
        GOODS goods;
        MENU menu;
        std::string result = "OK";
        std::string message;
        std::string hub_url;
        std::string utm_url;
        std::list<SNIFFER_RECORD> sniffer_data;
        std::vector<Discount> discounts;
        int poll_time = -1;
        std::string scanner_code;
        std::string wifi_status;
        uint32_t last_fd_num = 0;
        int fd = 0;
        nlohmann::json docs_from_fs;
        int date = 0;
        time_t date_from_fs = 0;
        std::string cur_date;
        uint32_t need_send_to_ofd = 0;
    };

    // Ports from VARNO_TEST_PORT / VARNO_EVENTS_PORT, the listen address
    // from VARNO_TEST_LISTEN (127.0.0.1 when unset), the idle time from
    // VARNO_TEST_IDLE (seconds, DEFAULT_IDLE_SECONDS when unset or not a
    // number of 1 to 86400).
    VARNO_TEST_API();
    virtual ~VARNO_TEST_API();
    VARNO_TEST_API(const VARNO_TEST_API&) = delete;
    VARNO_TEST_API& operator=(const VARNO_TEST_API&) = delete;

    // Queues one event text: 0 queued, -1 refused (channel closed, or empty).
    // Never waits for the network. With a client connected and nothing
    // queued or being written, the text is written at once on the caller's
    // thread as far as the socket takes it without waiting; the sender
    // thread writes what is left, and whatever comes after it, in order.
    int addEvent(const std::string& event);

    // Opens the channel for producers (the first step of starting the
    // events channel, before its listener).
    void eventsOpen();
    // Closes it: producers are refused from now on and the sender is woken.
    void eventsClose();
    bool eventsRunning() const { return events_running.load(); }

    // The sender's step: waits until events were queued or the channel is
    // closed, then moves every queued text out, oldest first.
    std::vector<std::string> takeEvents();

    // Opens the events channel: listener, accept of the client, sender thread.
    void eventsThreadStart();
    // Closes it: listener, client and sender.
    void eventsThreadStop();

    // One run of the state machine until a request's tasks are ready:
    // ACTIONS_CODE, or -15 for a state out of range.
    int VarnoTestServer();
    int server_down();
    int client_disconnect();
    int reset_server();
    // Reads `packet` into `tasks`: 0, 250 (empty or not JSON), 6 ("<html>"),
    // 170 (wrong shape), -16 (unknown command, SCANNER without data).
    int parse();
    // The answer document of the current tasks. One that would not fit a
    // message answers "ERROR" ("answer too long") for each task whose data
    // passes the limit, and carries the rest.
    std::string answer_create();
    // One task's object of the answer; its data only with `withData` and
    // result "OK".
    nlohmann::json taskAnswer(const TASK& task, bool withData);
    // What a goods line's JSON object holds: the goods data, or the line.
    enum POS_SOURCE { GOODS_DATA = 1, POSITION_DATA = 2 };
    // A null value for another source.
    nlohmann::json GoodsDataJsonCreate(const Position_new& position, POS_SOURCE source);
    // The purchase object of the last saved receipt; false without one, or
    // for a receipt of an unknown type or payment kind.
    bool purchaseJsonCreate(nlohmann::json& out);
    int answer_send();
    int msg_write(const std::string& text, int& socket);

    std::atomic<int> state{SERVER_UP};
    std::vector<TASK> tasks;
    std::string packet;

    void setUuid(const std::string& value);
    std::string getUuid();
    // The copy of the last receipt the sale flow saved (empty before the
    // first); a new one releases the one before.
    void setLastPurchase(std::shared_ptr<const Receipt_new> receipt);
    std::shared_ptr<const Receipt_new> lastPurchase();
    uint16_t port() const { return port_; }
    // Makes the state machine return SERVER_DOWN (7) at its next step, which
    // ends the server thread; every wait in progress gives up.
    void shutdown();
    uint16_t eventsPort() const { return events_port_; }
    uint32_t idleSeconds() const { return idle_ticks_ / 100; }
    // The alcohol module's URL a "SET_UTM" task gave; empty: none.
    void setUtmUrl(const std::string& url)
    {
        std::lock_guard<std::mutex> lock(utmUrlMutex_);
        utmUrl_ = url;
    }
    std::string utmUrl() const
    {
        std::lock_guard<std::mutex> lock(utmUrlMutex_);
        return utmUrl_;
    }

protected:
    int socket_create();
    int address_init(sockaddr_in* addr, uint16_t port);
    int bind_server(int socket, const sockaddr_in* addr);
    int sock_listen(int socket);
    int sock_close(int& socket);
    int server_up(int& socket, uint16_t port);
    // With `watch` (the command client, for the events accept) the wait
    // gives up as soon as that client has gone: a connection that comes
    // after it is another client's.
    int sock_accept(int listener, int watch = -1);
    int rem_accept(int& client, int listener, int watch = -1);
    int sendall(int socket, const char* bytes, size_t length, size_t& sent, uint32_t deadline);
    // One send of the bytes from `sent` on, without waiting: 1 some went
    // (`sent` moved on), 0 none could, -1 an error of the connection (logged).
    int sendSome(int socket, const char* bytes, size_t length, size_t& sent);
    // The framed message of a text for `socket` into `message` (its lock
    // held): 0, or msg_write's refusal (logged) when there is nothing to
    // write.
    int frame(const std::string& text, const int& socket, std::string& message);
    // Writes `message` with msg_write's retries (the socket's lock held).
    int writeFramed(const std::string& message, int& socket);
    // addEvent's write on the caller's thread: the bytes of the framed event
    // the socket took at once (all of them when it was dropped), or -1 when
    // the channel was busy and nothing was tried.
    long writeEventNow(const std::string& event, std::string& message);
    // takeEvents; with `tail`, the sender's step: once no write is under
    // way, marked as one, with the end of a message written in part before.
    std::vector<std::string> takeForSending(std::string* tail);
    int socket_reset(int socket);
    void read_buf_clear();
    int packet_reset();
    int msg_read();
    int eventsTransmitter();

    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::atomic<bool> events_ready{false};
    uint32_t queue_limit = 1000;
    std::deque<std::string> events;
    std::atomic<bool> events_running{false};
    // Under queue_mutex: a write of events is under way (the sender's, or
    // addEvent's at once), and the unwritten end of a message addEvent
    // wrote in part, which goes out before anything queued.
    bool events_writing_ = false;
    std::string events_tail_;

private:
    mutable std::mutex utmUrlMutex_;
    std::string utmUrl_;
    // Sleeps `ticks` on the tick source, waking early when `fd` (if any)
    // becomes readable.
    void waitReadable(int fd, uint32_t ticks);
    // Guards one channel's descriptor against a close during a write.
    std::mutex& channelMutex(const int& socket);

    std::mutex uuid_mutex;
    std::string uuid;
    std::mutex last_purchase_mutex;
    std::shared_ptr<const Receipt_new> last_purchase;
    std::string listen_addr_;
    uint16_t port_ = DEFAULT_PORT;
    uint16_t events_port_ = DEFAULT_EVENTS_PORT;
    int server_socket = -1;
    int client_socket = -1;
    int events_listener = -1;
    int events_client = -1;
    int backlog = 10;
    std::vector<char> read_buf;
    // A request still being received, and the tick of its last bytes.
    std::string pending_;
    uint32_t pending_tick_ = 0;
    // The session's standing: when it began, whether a request of it has
    // run, and since when a text it sent has not become one.
    uint32_t idle_ticks_ = DEFAULT_IDLE_SECONDS * 100;
    uint32_t session_tick_ = 0;
    bool request_run_ = false;
    bool text_owed_ = false;
    uint32_t text_tick_ = 0;
    // Set while the session has its events connection.
    std::atomic<bool> events_open_{false};
    // When the session's events listener opened (the kernel's clock, which
    // dates the connections it takes).
    int64_t events_listen_ms_ = 0;
    // Whether a client's command connection waits behind the session.
    bool anotherClientWaits();
    // Whether the session owes its events connection or a complete request
    // for the idle time while another client waits.
    bool sessionIdle();
    // Whether the events connection `fd` is another client's: made long
    // after the session's listener opened while another client waits.
    bool eventsOfAnother(int fd);
    int sleep_next_ = SERVER_UP;
    uint32_t sleep_ticks_ = 0;
    // One lock per channel (command, events): an events client that stops
    // reading never holds up the answers.
    std::mutex command_mutex;
    std::mutex events_mutex;
    // Set while a channel is being closed: a write in progress gives up.
    std::atomic<bool> events_closing{false};
    std::atomic<bool> command_closing{false};
    std::atomic<bool> stopping_{false};
    // Written by shutdown(): wakes the socket waits at once.
    int wake_fd_ = -1;
    // The running sender, so that a stop waits for it to end.
    std::mutex sender_mutex;
    std::condition_variable sender_cv;
    bool sender_alive = false;
    // Events connections that reached a session's listener while it was
    // closing, oldest first: the next clients'. Server thread only.
    std::deque<int> events_waiting_;
    // Takes the connections still waiting on the events listener off it.
    void eventsKeepWaiting();
    // The oldest kept connection whose peer is still there (the dead ones
    // are closed) and, with `closed` not -1, that was made before the peer
    // of that connection closed it; or -1.
    int eventsTakeWaiting(int closed);
    void eventsDropWaiting();
};
