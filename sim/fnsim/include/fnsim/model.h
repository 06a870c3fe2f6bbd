// The simulated fiscal storage module (FN): its state and its answers to the
// storage commands, without any I/O. It is a model, not a script: every
// answer is computed from the state (phase, shift, open document, document
// counter, archive with fiscal signs, OFD message queue), and a request that
// the state does not allow gets the module's error code.
//
// The state is saved after every command that changes it, and loaded at
// construction: the documents are appended to an archive file beside the
// state file, and the small state file is written whole to a temporary file
// and renamed over the old one (see state_file.cpp), so that a save costs the
// same however many documents the module holds. The archive TLV cursor and
// the OFD reading flag are not saved: a module that lost power starts those
// over.
//
// Not thread-safe: the simulator front end calls it under its own lock.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fnsim {

// Date-time as on the wire: year - 2000, month, day, hour, minute.
using DateTime = std::array<uint8_t, 5>;

// Archive document types.
enum DocType : uint8_t {
    kDocRegistration = 1,
    kDocShiftOpen = 2,
    kDocReceipt = 3,
    kDocShiftClose = 5,
    kDocFnClose = 6,
    kDocReregistration = 11,
    kDocStateReport = 21,
    kDocCorrection = 31,
};

// The document being formed (status answer byte 1).
enum OpenDoc : uint8_t {
    kOpenNone = 0x00,
    kOpenRegistration = 0x01,
    kOpenShift = 0x02,
    kOpenReceipt = 0x04,
    kOpenShiftClose = 0x08,
    kOpenFnClose = 0x10,
    kOpenReplacement = 0x12,     // registration of a new module on a fiscal register
    kOpenReregistration = 0x13,
    kOpenCorrection = 0x14,
    kOpenStateReport = 0x17,
};

// Phase (status answer byte 0).
enum Phase : uint8_t { kPhaseReady = 0x01, kPhaseFiscal = 0x03, kPhasePostFiscal = 0x07 };

// Answer codes.
enum Code : uint8_t {
    kOk = 0x00,
    kErrCommand = 0x01,     // unknown command or bad format
    kErrState = 0x02,       // not allowed in the module's state
    kErrDate = 0x07,        // bad date or time
    kErrNoData = 0x08,      // no such data
    kErrParam = 0x09,       // bad parameter value
    kErrTlvSize = 0x10,     // document data too large
    kErrNoTransport = 0x11, // no transport connection
    kErrShift24h = 0x16,    // shift longer than 24 hours
    kErrOfdReceipt = 0x20,  // OFD receipt cannot be accepted
};

struct Document {
    uint32_t fd = 0;
    uint8_t type = 0;
    DateTime dateTime{};
    uint32_t fpd = 0;
    uint16_t shift = 0;     // shift reports and receipts
    uint16_t receipt = 0;   // receipts: number in the shift
    uint8_t operation = 0;  // receipts: 1..4
    uint64_t total = 0;     // receipts: kopecks
    std::string inn;        // registrations: 12 characters
    std::string regNumber;  // registrations: 20 characters
    std::string ofdInn;     // registrations: 12 characters
    uint8_t taxSystems = 0;
    uint8_t mode = 0;
    uint8_t extra = 0;      // further modes, or the re-registration reason byte
    uint32_t reasons = 0;   // re-registration reasons word (format 1.1)
    std::vector<uint8_t> tlv;  // the document as the module keeps it
    bool confirmed = false;    // the OFD receipt was accepted
    DateTime confirmDate{};
    std::array<uint8_t, 18> ofdSign{};
};

struct State {
    std::string fnNumber;  // 16 characters
    uint8_t phase = kPhaseReady;
    uint8_t ffdInUse = 0;
    std::array<uint8_t, 3> validTo{};  // year - 2000, month, day
    uint8_t regsLeft = 30;
    uint8_t regsMade = 0;
    // Current registration.
    std::string inn, regNumber, ofdInn;
    uint8_t taxSystems = 0, mode = 0, extra = 0;
    // Shift.
    bool shiftOpen = false;
    uint16_t shift = 0;    // number of the open or the last shift
    uint16_t receipt = 0;  // receipts in that shift
    DateTime shiftOpened{};
    // Document being formed.
    uint8_t openDoc = kOpenNone;
    bool docData = false;
    DateTime docDate{};
    std::vector<uint8_t> docTlv;
    // Documents.
    uint32_t lastFd = 0;
    DateTime lastDate{};
    std::vector<Document> archive;  // numbers go up one by one
    // OFD exchange.
    std::deque<uint32_t> ofdQueue;  // documents without an OFD receipt, oldest first
    bool transport = false;
    bool headRead = false;  // the first queued message was read out and awaits a receipt
    // The module's clock: its own time minus the host's (commands 0x65/0x66).
    int64_t clockOffset = 0;
    // Not saved.
    size_t archiveTlvBytes = 0;  // TLV bytes of the archive's documents
    bool reading = false;
    bool tlvActive = false;
    uint32_t tlvDoc = 0;
    size_t tlvPos = 0;
    uint8_t lastErrCommand = 0;
    uint8_t lastErrCode = 0;
};

struct Config {
    std::string stateFile;                      // empty: nothing saved
    std::string fnNumber = "9999078900001234";  // used when no state file exists yet
    uint8_t ffdSupported = 2;                   // 1 = 1.0, 2 = 1.05, 3 = 1.1
    bool ffdQuery = true;                       // false: 0x3A is unknown (an old module)
    uint8_t versionType = 0;                    // 0 debug module (may be cleared), 1 serial
    std::string version = "fnsim 1.0.0";
};

struct Answer {
    uint8_t code = kOk;
    std::vector<uint8_t> data;
};

class Model {
public:
    explicit Model(Config config);

    // False when the state file exists but cannot be read; the model then
    // holds a fresh state and `loadError` says why.
    bool loaded() const { return loadError_.empty(); }
    const std::string& loadError() const { return loadError_; }

    Answer Execute(uint8_t command, const std::vector<uint8_t>& data);

    const State& state() const { return state_; }
    const Config& config() const { return config_; }
    const Document* Find(uint32_t fd) const;
    // The OFD message of a document, as 0x22/0x23 give it: the container of
    // fnsim/container.h holding the document as one STLV, tag = document
    // type, value = its TLVs (the register's own and the module's 1040,
    // 1041, 1012, 1077, ...), closed by the message's fiscal sign.
    std::vector<uint8_t> OfdMessage(const Document& doc) const;
    // The fiscal sign the module gives a document (before tag 1077 is added).
    uint32_t SignOf(const Document& doc) const;

    // Where log lines go (defaults to nothing).
    std::function<void(const std::string&)> log;
    // Called when a command's change is about to be written to the state file.
    std::function<void()> saving;
    // Called when the state file took a change, before the answer is given.
    std::function<void()> saved;

    struct Row;

private:
    static const Row* FindRow(uint8_t code);
    Answer Status(const std::vector<uint8_t>&);
    Answer CurrentShift(const std::vector<uint8_t>&);
    Answer Version(const std::vector<uint8_t>&);
    Answer Validity(const std::vector<uint8_t>&);
    Answer Ffd(const std::vector<uint8_t>&);
    Answer ErrorInfo(const std::vector<uint8_t>&);
    Answer FreeMemory(const std::vector<uint8_t>&);
    Answer Cancel(const std::vector<uint8_t>&);
    Answer StartRegistration(const std::vector<uint8_t>&);
    Answer StartRegistration11(const std::vector<uint8_t>&);
    Answer DocumentData(const std::vector<uint8_t>&);
    Answer EndRegistration(const std::vector<uint8_t>&);
    Answer EndRegistration11(const std::vector<uint8_t>&);
    Answer StartShift(const std::vector<uint8_t>&);
    Answer EndShift(const std::vector<uint8_t>&);
    Answer StartCloseShift(const std::vector<uint8_t>&);
    Answer EndCloseShift(const std::vector<uint8_t>&);
    Answer StartReceipt(const std::vector<uint8_t>&);
    Answer StartCorrection(const std::vector<uint8_t>&);
    Answer EndReceipt(const std::vector<uint8_t>&);
    Answer ExchangeState(const std::vector<uint8_t>&);
    Answer Transport(const std::vector<uint8_t>&);
    Answer StartMessage(const std::vector<uint8_t>&);
    Answer ReadMessage(const std::vector<uint8_t>&);
    Answer CancelMessage(const std::vector<uint8_t>&);
    Answer EndMessage(const std::vector<uint8_t>&);
    Answer OfdReceipt(const std::vector<uint8_t>&);
    Answer ArchiveDocument(const std::vector<uint8_t>&);
    Answer ArchiveConfirmation(const std::vector<uint8_t>&);
    Answer StartArchiveTlv(const std::vector<uint8_t>&);
    Answer StartRegistrationTlv(const std::vector<uint8_t>&);
    Answer ArchiveDocumentLong(const std::vector<uint8_t>&);
    Answer NextArchiveTlv(const std::vector<uint8_t>&);
    Answer Clear(const std::vector<uint8_t>&);
    Answer StartCloseFn(const std::vector<uint8_t>&);
    Answer EndCloseFn(const std::vector<uint8_t>&);
    Answer StartStateReport(const std::vector<uint8_t>&);
    Answer EndStateReport(const std::vector<uint8_t>&);
    Answer Counters(const std::vector<uint8_t>&);
    Answer OperationCounter(const std::vector<uint8_t>&);
    Answer OperationsCounts(const std::vector<uint8_t>&);
    Answer Restore(const std::vector<uint8_t>&);
    Answer UnsentCounter(const std::vector<uint8_t>&);
    Answer KeysResource(const std::vector<uint8_t>&);
    Answer Unconfirmed(const std::vector<uint8_t>&);
    Answer RegistrationInfo(const std::vector<uint8_t>&);
    Answer Resources(const std::vector<uint8_t>&);
    Answer SetClock(const std::vector<uint8_t>&);
    Answer GetClock(const std::vector<uint8_t>&);

    Answer OpenReceipt(const std::vector<uint8_t>& data, uint8_t kind);
    Answer FinishRegistration(const std::vector<uint8_t>& data, bool ffd11);
    uint8_t CheckNewDate(const DateTime& dt) const;
    Document& Finish(Document doc);
    // Documents a counter of `scope` covers: 0 the current (or last) shift,
    // 1 the module's whole life, 2 those not yet sent to the OFD.
    std::vector<const Document*> InScope(uint8_t scope) const;
    void Fresh();
    bool Save();
    bool Load();
    std::string ArchiveFile() const;
    // After a clearing: the archive file holds nothing of the new state.
    void ForgetArchiveFile();
    void Log(const std::string& line) const;

    Config config_;
    State state_;
    std::string loadError_;
    // What the files hold: the documents and bytes of the archive file that
    // the state file names, and the OFD receipts taken since.
    size_t savedDocs_ = 0;
    uint64_t archiveBytes_ = 0;
    std::vector<uint32_t> confirmedSince_;
};

// Index of the document numbered `fd` in an archive, or its size when there
// is none.
size_t ArchiveIndex(const std::vector<Document>& archive, uint32_t fd);

// Date-time helpers shared with the tests.
bool ValidDateTime(const DateTime& dt);
int64_t MinutesOf(const DateTime& dt);
int64_t UnixTimeOf(const DateTime& dt);

}  // namespace fnsim
