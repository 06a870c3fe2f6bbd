// Storage commands of the simulated module: one table row per command (code,
// name, data length bounds, whether it changes the saved state, handler).
// Execute checks the row's length bounds and saves the state after a
// successful changing command; handlers hold only the command's own rules.
#include "fnsim/model.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "fnsim/container.h"
#include "fnsim/sign.h"
#include "fnsim/tlv.h"

namespace fnsim {

// Runs the module as a state machine over state_: a start command sets openDoc, DocumentData
// gathers TLVs in docTlv, and the matching end command builds a Document and hands it to Finish.
// Finish numbers, completes and signs the document, appends it to the archive and, unless the
// register is autonomous, queues it for the OFD. The exchange commands work on the front of that
// queue until OfdReceipt confirms it. Archive readers and counters compute their answers from the
// stored documents, so no separate totals have to be kept in step.
struct Model::Row {
    uint8_t code;
    const char* name;
    // Handlers such as Transport and ArchiveDocument index the data without checking its size
    // again, so loosening these bounds means adding checks there.
    uint16_t minLen;
    uint16_t maxLen;
    // False also marks commands that do alter state_, such as the start of a message or TLV
    // reading; their progress alone causes no write.
    bool changes;
    Answer (Model::*handler)(const std::vector<uint8_t>&);
};

namespace {

constexpr size_t kMaxDocumentData = 30000;  // bytes of TLVs one document may take
constexpr uint32_t kDocumentCapacity = 250000;
constexpr uint32_t kArchiveKilobytes = 16384;

// The top byte is widened to unsigned first, because shifting a byte of 0x80 or more left by 24
// would not fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Sums of a counter block, in answer order: total, cash, electronic,
// prepayment, credit, counter-provision, VAT 18 %, VAT 10 %, VAT 0 %,
// no VAT, VAT 18/118, VAT 10/110. All but the total come from the
// receipt's own tags.
const uint16_t kSumTags[12] = {0, 1031, 1081, 1215, 1216, 1217, 1102, 1103, 1104, 1105, 1106, 1107};

// Reads the little-endian integers that TlvAddVln writes: bytes 10 27 give 0x2710, or 10000. An
// empty value gives 0, and bytes after the eighth are ignored.
uint64_t VlnValue(const std::vector<uint8_t>& value)
{
    uint64_t v = 0;
    for (size_t i = 0; i < value.size() && i < 8; ++i)
        v |= static_cast<uint64_t>(value[i]) << (8 * i);
    return v;
}

// Keeps the low 16 bits of v, low byte first. Callers whose number can grow past 65535, such as
// the queue length, cap it before the call.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

// Writes exactly width bytes: longer text is cut and shorter text is padded with spaces, so the
// fields that follow keep their offsets.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : ' ');
}

// Takes the date as it is sent: year since 2000, month, day, hour, minute. The caller must make
// sure that the data reaches that far and must validate the result.
DateTime DateAt(const std::vector<uint8_t>& data, size_t offset)
{
    DateTime dt{};
    for (size_t i = 0; i < dt.size(); ++i)
        dt[i] = data[offset + i];
    return dt;
}

std::string TextAt(const std::vector<uint8_t>& data, size_t offset, size_t width)
{
    return std::string(data.begin() + offset, data.begin() + offset + width);
}

}  // namespace

// ---- dates ----

namespace {
int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

// Counts days since 1970-01-01 in the Gregorian calendar, using 400-year eras of 146097 days. For
// 1970-01-01 itself the era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day falls at the very end.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

bool ValidDateTime(const DateTime& dt)
{
    const int year = 2000 + dt[0];
    // The month is checked before DaysInMonth is called, since that function uses it as a table
    // index.
    return dt[1] >= 1 && dt[1] <= 12 && dt[2] >= 1 && dt[2] <= DaysInMonth(year, dt[1]) && dt[3] < 24 && dt[4] < 60;
}

// Gives minutes since 1970, so dates can be compared and subtracted across month and year ends. It
// expects a valid date: 2024-01-01 00:00 is day 19723 and gives 28401120.
int64_t MinutesOf(const DateTime& dt)
{
    return DaysFromCivil(2000 + dt[0], dt[1], dt[2]) * 1440 + dt[3] * 60 + dt[4];
}

int64_t UnixTimeOf(const DateTime& dt) { return MinutesOf(dt) * 60; }

// ---- the model ----

Model::Model(Config config)
    : config_(std::move(config))
{
    // The defaults are set before Load runs and again when it fails, so nothing a failed load may
    // have left behind stays in the state.
    Fresh();
    if (!config_.stateFile.empty() && !Load())
        Fresh();
}

void Model::Fresh()
{
    ForgetArchiveFile();
    state_ = State();
    state_.fnNumber = config_.fnNumber;
    // Brings the configured number to exactly 16 characters, the width used in answers and
    // containers; a short one gets zeros at its end.
    state_.fnNumber.resize(16, '0');
    // A new module is valid for three years from today.
    time_t now = std::time(nullptr);
    struct tm tmNow;
    gmtime_r(&now, &tmNow);
    // The year is stored since 2000, and the day is capped at 28 so that the date exists in the
    // target year: 29 February 2024 gives 28 February 2027.
    state_.validTo = {static_cast<uint8_t>((tmNow.tm_year + 1900 + 3 - 2000) & 0xFF),
                      static_cast<uint8_t>(tmNow.tm_mon + 1),
                      static_cast<uint8_t>(std::min(tmNow.tm_mday, 28))};
}

void Model::Log(const std::string& line) const
{
    if (log)
        log(line);
}

// Finds a document by arithmetic instead of a search, relying on archive numbers that rise by one
// without gaps. With a first number of 5, document 7 is at index 2. The archive's size is returned
// when there is no such document.
size_t ArchiveIndex(const std::vector<Document>& archive, uint32_t fd)
{
    if (archive.empty() || fd < archive.front().fd)
        return archive.size();
    const size_t i = fd - archive.front().fd;
    return i < archive.size() && archive[i].fd == fd ? i : archive.size();
}

// Returns a pointer into the archive vector. Appending a document can move the vector's contents,
// so the pointer must not be used after a call to Finish.
const Document* Model::Find(uint32_t fd) const
{
    const size_t i = ArchiveIndex(state_.archive, fd);
    return i < state_.archive.size() ? &state_.archive[i] : nullptr;
}

// Turns one command into one answer. An unknown code and a wrong data length both give
// kErrCommand, so the register can tell them apart only by the log.
Answer Model::Execute(uint8_t command, const std::vector<uint8_t>& data)
{
    const Row* row = FindRow(command);
    Answer answer;
    char text[160];
    if (!row) {
        std::snprintf(text, sizeof text, "unknown command 0x%02X with %zu data bytes", command, data.size());
        Log(text);
        answer.code = kErrCommand;
    } else if (data.size() < row->minLen || data.size() > row->maxLen) {
        std::snprintf(text, sizeof text, "command 0x%02X (%s): %zu data bytes, expected %u..%u", command, row->name,
                      data.size(), row->minLen, row->maxLen);
        Log(text);
        answer.code = kErrCommand;
    } else {
        answer = (this->*row->handler)(data);
        if (answer.code == kOk && row->changes) {
            // The saving hook runs before the write and the saved hook after a write that worked.
            // When the write fails the command still counts as done, and the log carries the
            // failure.
            if (saving)
                saving();
            if (!Save())
                Log("state file not written: " + config_.stateFile);
            else if (saved)
                saved();
        }
    }
    // Any refusal is remembered for ErrorInfo, including one for an unknown command. A success
    // leaves the remembered error alone, so it can still be asked for later. Refused commands
    // return no data.
    if (answer.code != kOk) {
        state_.lastErrCommand = command;
        state_.lastErrCode = answer.code;
        answer.data.clear();
        if (row) {
            std::snprintf(text, sizeof text, "command 0x%02X (%s) refused with code 0x%02X", command, row->name,
                          answer.code);
            Log(text);
        }
    }
    return answer;
}

// Keeps document dates from running backwards. A date equal to the last one is accepted, since the
// resolution is one minute and several documents can fall into the same minute.
uint8_t Model::CheckNewDate(const DateTime& dt) const
{
    if (!ValidDateTime(dt))
        return kErrDate;
    // Before the first document there is no last date to compare with, so any valid date passes.
    if (state_.lastFd && MinutesOf(dt) < MinutesOf(state_.lastDate))
        return kErrDate;
    return kOk;
}

// Common end of the commands that make a document. Callers complete their checks first, because
// from here on the number is used up and the document is stored. The returned reference points
// into the archive and holds until another document is added.
Document& Model::Finish(Document doc)
{
    doc.fd = ++state_.lastFd;
    // Becomes the lower limit that CheckNewDate applies to later documents.
    state_.lastDate = doc.dateTime;
    // The module adds what it knows itself, unless the register sent it.
    std::vector<uint8_t>& t = doc.tlv;
    if (!TlvHas(t, 1041))
        TlvAddText(t, 1041, state_.fnNumber);
    TlvAddU32(t, 1040, doc.fd);
    TlvAddU32(t, 1012, static_cast<uint32_t>(UnixTimeOf(doc.dateTime)));
    // Every document made under a registration names the user and the
    // register, so that a copy read back from the archive is complete.
    const bool registration = doc.type == kDocRegistration || doc.type == kDocReregistration;
    // A registration carries its own values in doc; other documents take those left in state_ by
    // the latest registration.
    const std::string& inn = registration ? doc.inn : state_.inn;
    const std::string& regNumber = registration ? doc.regNumber : state_.regNumber;
    if (!inn.empty() && !TlvHas(t, 1018))
        TlvAddText(t, 1018, inn);
    if (!regNumber.empty() && !TlvHas(t, 1037))
        TlvAddText(t, 1037, regNumber);
    if (registration) {
        if (!TlvHas(t, 1062))
            TlvAddByte(t, 1062, doc.taxSystems);
        if (state_.ffdInUse == 3 && !TlvHas(t, 1017))
            TlvAddText(t, 1017, doc.ofdInn);
        if (doc.reasons && !TlvHas(t, 1205))
            TlvAddU32(t, 1205, doc.reasons);
    }
    if (doc.type == kDocShiftOpen || doc.type == kDocShiftClose || doc.type == kDocReceipt ||
        doc.type == kDocCorrection) {
        if (!TlvHas(t, 1038))
            TlvAddU32(t, 1038, doc.shift);
    }
    if (doc.type == kDocReceipt || doc.type == kDocCorrection) {
        if (!TlvHas(t, 1042))
            TlvAddU32(t, 1042, doc.receipt);
        if (!TlvHas(t, 1054))
            TlvAddByte(t, 1054, doc.operation);
        if (!TlvHas(t, 1020))
            TlvAddVln(t, 1020, doc.total);
    }
    // The sign is taken after the tags above are added and before 1077, which contains the sign
    // and so cannot be covered by it.
    doc.fpd = SignOf(doc);
    // Fiscal sign message: two leading bytes, then the sign most significant first.
    const uint8_t fpm[6] = {0, 0, static_cast<uint8_t>(doc.fpd >> 24), static_cast<uint8_t>(doc.fpd >> 16),
                            static_cast<uint8_t>(doc.fpd >> 8), static_cast<uint8_t>(doc.fpd)};
    TlvAdd(t, 1077, fpm, sizeof fpm);

    // The size must be read before doc is moved into the archive. FreeMemory uses this running sum
    // instead of walking the documents.
    state_.archiveTlvBytes += doc.tlv.size();
    state_.archive.push_back(std::move(doc));
    Document& stored = state_.archive.back();
    if (!(state_.mode & 0x02))  // autonomous registers send nothing to the OFD
        state_.ofdQueue.push_back(stored.fd);
    // The open document is closed here for all end commands, so a start command is accepted again.
    state_.openDoc = kOpenNone;
    state_.docData = false;
    state_.docTlv.clear();
    char text[120];
    std::snprintf(text, sizeof text, "document FD %u type %u signed FPD %u", stored.fd, stored.type, stored.fpd);
    Log(text);
    return stored;
}

// Gives the same sign for a document being finished and for its stored copy, because a trailing
// 1077 is removed first: 4 bytes of tag and length plus 6 of value make the 10 bytes cut off.
uint32_t Model::SignOf(const Document& doc) const
{
    // Document number, type, date-time and the TLVs as they stood before the sign.
    std::vector<uint8_t> bytes;
    Put32(bytes, doc.fd);
    bytes.push_back(doc.type);
    bytes.insert(bytes.end(), doc.dateTime.begin(), doc.dateTime.end());
    std::vector<uint8_t> tlv = doc.tlv;
    // A stored document ends with its 1077; the sign covers what came before it.
    if (tlv.size() >= 10 && tlv[tlv.size() - 10] == (1077 & 0xFF) && tlv[tlv.size() - 9] == (1077 >> 8))
        tlv.resize(tlv.size() - 10);
    bytes.insert(bytes.end(), tlv.begin(), tlv.end());
    return DocumentSign(KeyOfModule(state_.fnNumber), bytes);
}

// Builds the container from the stored document at each call, with tag 1077 among its TLVs; no
// copy of the message is kept in the state.
std::vector<uint8_t> Model::OfdMessage(const Document& doc) const
{
    return BuildContainer(doc.type, state_.fnNumber, doc.fd, doc.tlv, KeyOfModule(state_.fnNumber));
}

// ---- start-up and status ----

Answer Model::Status(const std::vector<uint8_t>&)
{
    // The answer has 30 bytes: five single-byte flags, the last document's date in 5, the module
    // number in 16 and the last document number in 4.
    Answer a;
    auto& d = a.data;
    d.push_back(state_.phase);
    d.push_back(state_.openDoc);
    d.push_back(state_.docData ? 1 : 0);
    d.push_back(state_.shiftOpen ? 1 : 0);
    d.push_back(0);  // warnings
    d.insert(d.end(), state_.lastDate.begin(), state_.lastDate.end());
    PutText(d, state_.fnNumber, 16);
    Put32(d, state_.lastFd);
    return a;
}

Answer Model::CurrentShift(const std::vector<uint8_t>&)
{
    // After a shift is closed its number and receipt count stay here, since EndShift is what
    // advances the one and resets the other.
    Answer a;
    a.data.push_back(state_.shiftOpen ? 1 : 0);
    Put16(a.data, state_.shift);
    Put16(a.data, state_.receipt);
    return a;
}

Answer Model::Version(const std::vector<uint8_t>&)
{
    Answer a;
    PutText(a.data, config_.version, 16);
    a.data.push_back(config_.versionType);
    return a;
}

Answer Model::Validity(const std::vector<uint8_t>&)
{
    Answer a;
    a.data.assign(state_.validTo.begin(), state_.validTo.end());
    a.data.push_back(state_.regsLeft);
    a.data.push_back(state_.regsMade);
    return a;
}

Answer Model::Ffd(const std::vector<uint8_t>&)
{
    // With the query switched off the answer equals that for an unknown command, so the register
    // sees a module that lacks this command.
    if (!config_.ffdQuery)
        return {kErrCommand, {}};
    return {kOk, {state_.ffdInUse, config_.ffdSupported}};
}

Answer Model::ErrorInfo(const std::vector<uint8_t>&)
{
    // Reading the error does not clear it; it is replaced by the next refused command.
    return {kOk, {state_.lastErrCommand, state_.lastErrCode}};
}

Answer Model::FreeMemory(const std::vector<uint8_t>&)
{
    Answer a;
    // Each document is charged 64 bytes on top of its TLVs. With 100 documents and 41000 TLV
    // bytes, 47400 bytes are used, which rounds down to 46 KB and leaves 16338.
    const size_t used = state_.archiveTlvBytes + 64 * state_.archive.size();
    const uint32_t docs = static_cast<uint32_t>(state_.archive.size());
    // Both remainders stop at 0, because an unsigned subtraction below zero would report a huge
    // amount of free space. Resources relies on this order: documents first, kilobytes second.
    Put32(a.data, docs < kDocumentCapacity ? kDocumentCapacity - docs : 0);
    const uint32_t usedKb = static_cast<uint32_t>(used / 1024);
    Put32(a.data, usedKb < kArchiveKilobytes ? kArchiveKilobytes - usedKb : 0);
    return a;
}

Answer Model::Cancel(const std::vector<uint8_t>&)
{
    // Succeeds with nothing open as well. Document, shift and receipt numbers are assigned by the
    // end commands, so cancelling leaves no gap in them.
    state_.openDoc = kOpenNone;
    state_.docData = false;
    state_.docTlv.clear();
    return {};
}

Answer Model::Clear(const std::vector<uint8_t>& data)
{
    // The command carries a fixed confirmation byte; any other value is refused before anything is
    // erased.
    if (data[0] != 0x16)
        return {kErrParam, {}};
    if (config_.versionType != 0) {
        Log("clearing refused: a serial module cannot be cleared");
        return {kErrCommand, {}};
    }
    // The number and end date belong to the module itself and survive the clearing. The rest
    // returns to defaults: archive, queue, registration counts and clock offset.
    const std::array<uint8_t, 3> validTo = state_.validTo;
    const std::string number = state_.fnNumber;
    state_ = State();
    state_.fnNumber = number;
    state_.validTo = validTo;
    ForgetArchiveFile();
    Log("module cleared");
    return {};
}

// ---- registration ----

Answer Model::StartRegistration11(const std::vector<uint8_t>& data)
{
    // The 1.1 commands exist only for a module that supports format 3; otherwise they are refused
    // like unknown ones.
    if (config_.ffdSupported < 3)
        return {kErrCommand, {}};
    return StartRegistration(data);
}

Answer Model::StartRegistration(const std::vector<uint8_t>& data)
{
    if (state_.openDoc != kOpenNone)
        return {kErrState, {}};
    const bool fiscal = state_.phase == kPhaseFiscal;
    // Without a data byte the kind follows from the phase: 2, re-registration, in a fiscal module
    // and 0, first registration, in any other.
    const uint8_t kind = data.empty() ? (fiscal ? 2 : 0) : data[0];
    if (kind > 2)
        return {kErrParam, {}};
    // Kinds 0 and 1 need a module that is ready but not yet registered; kind 2 needs a registered
    // one with its shift closed. Other combinations are state errors.
    if (state_.phase == kPhaseReady && kind != 2)
        state_.openDoc = kind == 0 ? kOpenRegistration : kOpenReplacement;
    else if (fiscal && kind == 2 && !state_.shiftOpen)
        state_.openDoc = kOpenReregistration;
    else
        return {kErrState, {}};
    // The open document set above must be taken back here, or the refused start would leave a
    // registration that could still be finished.
    if (state_.regsLeft == 0) {
        state_.openDoc = kOpenNone;
        return {kErrState, {}};
    }
    state_.docData = false;
    state_.docTlv.clear();
    return {};
}

Answer Model::EndRegistration(const std::vector<uint8_t>& data)
{
    if (data.size() != 39 && data.size() != 40)
        return {kErrCommand, {}};
    return FinishRegistration(data, false);
}

Answer Model::EndRegistration11(const std::vector<uint8_t>& data)
{
    if (config_.ffdSupported < 3)
        return {kErrCommand, {}};
    // The table row lets 52 to 56 bytes through, but just the two ends are real layouts: without
    // and with the 4-byte reasons.
    if (data.size() != 52 && data.size() != 56)
        return {kErrCommand, {}};
    return FinishRegistration(data, true);
}

// Both formats share bytes 0 to 38: date 5, user number 12, registration number 20, tax systems 1,
// mode 1. Format 1.1 goes on with extra at 39, the OFD number at 40 to 51 and the reasons at 52.
Answer Model::FinishRegistration(const std::vector<uint8_t>& data, bool ffd11)
{
    const uint8_t open = state_.openDoc;
    if (open != kOpenRegistration && open != kOpenReplacement && open != kOpenReregistration)
        return {kErrState, {}};
    Document doc;
    doc.dateTime = DateAt(data, 0);
    // Checked before state_ is touched, so after a wrong date the registration stays open with its
    // collected TLVs and can be ended again with a better one.
    if (uint8_t code = CheckNewDate(doc.dateTime))
        return {code, {}};
    // A module replacement is stored as a re-registration too; the archive keeps no separate type
    // for it.
    doc.type = open == kOpenRegistration ? kDocRegistration : kDocReregistration;
    doc.inn = TextAt(data, 5, 12);
    doc.regNumber = TextAt(data, 17, 20);
    doc.taxSystems = data[37];
    doc.mode = data[38];
    if (ffd11) {
        doc.extra = data[39];
        doc.ofdInn = TextAt(data, 40, 12);
        if (data.size() == 56)
            doc.reasons = Le32(&data[52]);
    } else {
        doc.extra = data.size() == 40 ? data[39] : 0;
        doc.ofdInn = std::string(12, ' ');
        // The older command has no field for the OFD number, so it is taken from tag 1017 if the
        // register sent that as document data. It is cut or padded to 12 characters like the 1.1
        // field.
        std::vector<uint8_t> ofdInn;
        if (TlvFind(state_.docTlv, 1017, ofdInn))
            doc.ofdInn = std::string(ofdInn.begin(), ofdInn.end()).substr(0, 12);
        doc.ofdInn.resize(12, ' ');
    }
    doc.tlv = state_.docTlv;

    // The format version in use is fixed by the registration.
    if (ffd11) {
        state_.ffdInUse = 3;
    } else {
        std::vector<uint8_t> version;
        // A missing tag 1209, or one that is not a single byte, means version 1. A version above
        // the supported one is lowered: 3 sent to a module that supports 2 is kept as 2.
        state_.ffdInUse = TlvFind(doc.tlv, 1209, version) && version.size() == 1 ? version[0] : 1;
        if (state_.ffdInUse > config_.ffdSupported)
            state_.ffdInUse = config_.ffdSupported;
    }
    // The state is updated before Finish, which reads it: ffdInUse decides on tag 1017, and the
    // new mode decides whether this very document goes into the OFD queue.
    state_.phase = kPhaseFiscal;
    state_.inn = doc.inn;
    state_.regNumber = doc.regNumber;
    state_.ofdInn = doc.ofdInn;
    state_.taxSystems = doc.taxSystems;
    state_.mode = doc.mode;
    state_.extra = doc.extra;
    // Cannot go below zero, since StartRegistration refuses to open a registration when none are
    // left.
    --state_.regsLeft;
    ++state_.regsMade;
    Document& stored = Finish(std::move(doc));
    Answer a;
    Put32(a.data, stored.fd);
    Put32(a.data, stored.fpd);
    return a;
}

// May be called several times for one document; the pieces are joined in order. A TLV cannot be
// split between two calls, as each piece must consist of whole TLVs.
Answer Model::DocumentData(const std::vector<uint8_t>& data)
{
    if (state_.openDoc == kOpenNone)
        return {kErrState, {}};
    std::string why;
    if (!TlvWellFormed(data, why)) {
        Log("document data refused: " + why);
        return {kErrCommand, {}};
    }
    // Counts what is already collected, so the limit holds for the document and not for one call.
    // A refused piece leaves the earlier ones in place.
    if (state_.docTlv.size() + data.size() > kMaxDocumentData)
        return {kErrTlvSize, {}};
    state_.docTlv.insert(state_.docTlv.end(), data.begin(), data.end());
    state_.docData = true;
    return {};
}

// ---- shift ----

Answer Model::StartShift(const std::vector<uint8_t>& data)
{
    // A shift needs a registered module, no shift already open and no other document under way.
    if (state_.phase != kPhaseFiscal || state_.shiftOpen || state_.openDoc != kOpenNone)
        return {kErrState, {}};
    const DateTime dt = DateAt(data, 0);
    if (uint8_t code = CheckNewDate(dt))
        return {code, {}};
    state_.openDoc = kOpenShift;
    // The end command carries no date, so the one given here is kept until then and becomes the
    // document's date.
    state_.docDate = dt;
    state_.docData = false;
    state_.docTlv.clear();
    return {};
}

Answer Model::EndShift(const std::vector<uint8_t>&)
{
    if (state_.openDoc != kOpenShift)
        return {kErrState, {}};
    Document doc;
    doc.type = kDocShiftOpen;
    doc.dateTime = state_.docDate;
    doc.shift = static_cast<uint16_t>(state_.shift + 1);
    doc.tlv = state_.docTlv;
    // The new shift becomes current with no receipts yet, and its opening time is kept for the
    // 24-hour check in OpenReceipt.
    state_.shift = doc.shift;
    state_.shiftOpen = true;
    state_.receipt = 0;
    state_.shiftOpened = doc.dateTime;
    Document& stored = Finish(std::move(doc));
    Answer a;
    Put16(a.data, stored.shift);
    Put32(a.data, stored.fd);
    Put32(a.data, stored.fpd);
    // In format 3 the answer has 11 bytes instead of 10, so a reader must know the format in use.
    if (state_.ffdInUse == 3)
        a.data.push_back(0);  // warnings
    return a;
}

Answer Model::StartCloseShift(const std::vector<uint8_t>& data)
{
    // The shift's age is not examined, so a shift that ran past 24 hours and takes no more
    // receipts can still be closed.
    if (!state_.shiftOpen || state_.openDoc != kOpenNone)
        return {kErrState, {}};
    const DateTime dt = DateAt(data, 0);
    if (uint8_t code = CheckNewDate(dt))
        return {code, {}};
    state_.openDoc = kOpenShiftClose;
    state_.docDate = dt;
    state_.docData = false;
    state_.docTlv.clear();
    return {};
}

Answer Model::EndCloseShift(const std::vector<uint8_t>&)
{
    if (state_.openDoc != kOpenShiftClose)
        return {kErrState, {}};
    Document doc;
    doc.type = kDocShiftClose;
    doc.dateTime = state_.docDate;
    doc.shift = state_.shift;
    doc.tlv = state_.docTlv;
    // Only the flag changes. The shift number stays, so the counters for the current shift still
    // describe the one just closed.
    state_.shiftOpen = false;
    Document& stored = Finish(std::move(doc));
    Answer a;
    Put16(a.data, stored.shift);
    Put32(a.data, stored.fd);
    Put32(a.data, stored.fpd);
    if (state_.ffdInUse == 3)
        a.data.push_back(0);
    return a;
}

// ---- receipts ----

Answer Model::StartReceipt(const std::vector<uint8_t>& data) { return OpenReceipt(data, kOpenReceipt); }

Answer Model::StartCorrection(const std::vector<uint8_t>& data) { return OpenReceipt(data, kOpenCorrection); }

// Shared by receipts and corrections; kind is what EndReceipt later uses to pick the document
// type.
Answer Model::OpenReceipt(const std::vector<uint8_t>& data, uint8_t kind)
{
    if (state_.phase != kPhaseFiscal || !state_.shiftOpen || state_.openDoc != kOpenNone)
        return {kErrState, {}};
    const DateTime dt = DateAt(data, 0);
    if (uint8_t code = CheckNewDate(dt))
        return {code, {}};
    // Exactly 24 hours is still allowed: a shift opened at 10:00 takes a receipt at 10:00 the next
    // day and refuses one at 10:01.
    if (MinutesOf(dt) - MinutesOf(state_.shiftOpened) > 24 * 60)
        return {kErrShift24h, {}};
    state_.openDoc = kind;
    state_.docDate = dt;
    state_.docData = false;
    state_.docTlv.clear();
    return {};
}

// The 11 data bytes are the date in 5, the operation in 1 and the total in 5. Errors leave the
// receipt open, so the register may end it again or cancel it.
Answer Model::EndReceipt(const std::vector<uint8_t>& data)
{
    if (state_.openDoc != kOpenReceipt && state_.openDoc != kOpenCorrection)
        return {kErrState, {}};
    Document doc;
    doc.dateTime = DateAt(data, 0);
    if (uint8_t code = CheckNewDate(doc.dateTime))
        return {code, {}};
    // Closing brings its own date, which may equal the opening date but not precede it.
    if (MinutesOf(doc.dateTime) < MinutesOf(state_.docDate))
        return {kErrDate, {}};
    doc.operation = data[5];
    // ReceiptBlocks uses operation - 1 as an index into four blocks, so stored receipts are kept
    // within 1 to 4.
    if (doc.operation < 1 || doc.operation > 4)
        return {kErrParam, {}};
    // The total arrives low byte first: 10 27 00 00 00 is 10000.
    for (int i = 0; i < 5; ++i)
        doc.total |= static_cast<uint64_t>(data[6 + i]) << (8 * i);
    doc.type = state_.openDoc == kOpenReceipt ? kDocReceipt : kDocCorrection;
    doc.shift = state_.shift;
    // Taken after the last check, so a refused close does not use up a receipt number.
    doc.receipt = ++state_.receipt;
    doc.tlv = state_.docTlv;
    Document& stored = Finish(std::move(doc));
    Answer a;
    Put16(a.data, stored.receipt);
    Put32(a.data, stored.fd);
    Put32(a.data, stored.fpd);
    return a;
}

// ---- OFD exchange ----

Answer Model::ExchangeState(const std::vector<uint8_t>&)
{
    Answer a;
    // Bit 0 is the transport connection, bit 1 a waiting document, bit 2 that its message has been
    // read to the end. Connected, waiting and read together give 0x07.
    uint8_t flags = state_.transport ? 0x01 : 0;
    if (!state_.ofdQueue.empty())
        flags |= 0x02;
    if (!state_.ofdQueue.empty() && state_.headRead)
        flags |= 0x04;
    a.data.push_back(flags);
    a.data.push_back(state_.reading ? 1 : 0);
    Put16(a.data, static_cast<uint32_t>(std::min<size_t>(state_.ofdQueue.size(), 0xFFFF)));
    // The queue's front is the oldest unconfirmed document. With an empty queue its number and
    // date are sent as zeros, so the answer keeps its length.
    const Document* first = state_.ofdQueue.empty() ? nullptr : Find(state_.ofdQueue.front());
    Put32(a.data, first ? first->fd : 0);
    DateTime dt{};
    if (first)
        dt = first->dateTime;
    a.data.insert(a.data.end(), dt.begin(), dt.end());
    return a;
}

Answer Model::Transport(const std::vector<uint8_t>& data)
{
    state_.transport = data[0] != 0;
    return {};
}

Answer Model::StartMessage(const std::vector<uint8_t>&)
{
    // An empty queue is reported before a missing connection, so kErrNoTransport also tells that a
    // document is waiting.
    if (state_.ofdQueue.empty())
        return {kErrNoData, {}};
    if (!state_.transport)
        return {kErrNoTransport, {}};
    const Document* doc = Find(state_.ofdQueue.front());
    if (!doc)
        return {kErrNoData, {}};
    state_.reading = true;
    Answer a;
    // Tells the reader how many bytes to fetch with ReadMessage, which builds the container again
    // from the same stored document.
    Put16(a.data, static_cast<uint32_t>(OfdMessage(*doc).size()));
    return a;
}

Answer Model::ReadMessage(const std::vector<uint8_t>& data)
{
    if (!state_.reading || state_.ofdQueue.empty())
        return {kErrState, {}};
    const Document* doc = Find(state_.ofdQueue.front());
    if (!doc)
        return {kErrNoData, {}};
    const std::vector<uint8_t> message = OfdMessage(*doc);
    const size_t offset = Le16(&data[0]);
    const size_t length = Le16(&data[2]);
    // An offset equal to the size is accepted and gives an empty answer; one beyond it is an
    // error.
    if (offset > message.size())
        return {kErrParam, {}};
    // The last part may be shorter than asked for: at offset 256 of a 300-byte message, a request
    // for 128 bytes returns 44.
    const size_t count = std::min(length, message.size() - offset);
    Answer a;
    a.data.assign(message.begin() + offset, message.begin() + offset + count);
    return a;
}

Answer Model::CancelMessage(const std::vector<uint8_t>&)
{
    if (!state_.reading)
        return {kErrState, {}};
    // headRead is left as it was, so cancelling does not count as having read the message.
    state_.reading = false;
    return {};
}

Answer Model::EndMessage(const std::vector<uint8_t>&)
{
    if (!state_.reading)
        return {kErrState, {}};
    state_.reading = false;
    // This opens the way for OfdReceipt, which refuses a receipt while the waiting document has
    // not been read.
    state_.headRead = true;
    return {};
}

Answer Model::OfdReceipt(const std::vector<uint8_t>& data)
{
    // Receipts are taken strictly for the front of the queue and only after its message was read.
    // Each check below returns before anything is changed, so after a refusal the document stays
    // at the front and a further receipt can be tried.
    if (state_.ofdQueue.empty() || !state_.headRead)
        return {kErrOfdReceipt, {}};
    const size_t index = ArchiveIndex(state_.archive, state_.ofdQueue.front());
    if (index == state_.archive.size())
        return {kErrOfdReceipt, {}};
    Document* doc = &state_.archive[index];
    // The receipt is the OFD's container for this module and this document.
    ContainerHead head;
    std::string why;
    if (!ParseContainer(data, head, why)) {
        Log("OFD receipt refused: " + why);
        return {kErrOfdReceipt, {}};
    }
    char text[160];
    if (head.messageType != kContainerMessageType || head.docType != kDocOfdReceipt) {
        std::snprintf(text, sizeof text, "OFD receipt refused: message type 0x%02X, document type %u",
                      head.messageType, head.docType);
        Log(text);
        return {kErrOfdReceipt, {}};
    }
    if (head.fnNumber != state_.fnNumber) {
        Log("OFD receipt refused: module number " + head.fnNumber + ", this module is " + state_.fnNumber);
        return {kErrOfdReceipt, {}};
    }
    if (head.docNumber != doc->fd) {
        std::snprintf(text, sizeof text, "OFD receipt refused: document number %u, awaited %u", head.docNumber,
                      doc->fd);
        Log(text);
        return {kErrOfdReceipt, {}};
    }
    doc->confirmed = true;
    // Uses the module's own clock, shifted by what SetClock stored, and not the bare system time.
    time_t now = static_cast<time_t>(std::time(nullptr) + state_.clockOffset);
    struct tm tmNow;
    gmtime_r(&now, &tmNow);
    doc->confirmDate = {static_cast<uint8_t>((tmNow.tm_year + 1900 - 2000) & 0xFF),
                        static_cast<uint8_t>(tmNow.tm_mon + 1), static_cast<uint8_t>(tmNow.tm_mday),
                        static_cast<uint8_t>(tmNow.tm_hour), static_cast<uint8_t>(tmNow.tm_min)};
    // The operator's sign: a digest of the receipt spread over 18 bytes.
    uint32_t h = 2166136261u ^ doc->fd;
    // This is the FNV-1a hash. It is not restarted between passes: each pass runs over the whole
    // receipt, mixes in the index and gives its top byte, so the same receipt and document number
    // give the same sign.
    for (size_t i = 0; i < doc->ofdSign.size(); ++i) {
        for (uint8_t b : data) {
            h ^= b;
            h *= 16777619u;
        }
        h ^= static_cast<uint32_t>(i);
        h *= 16777619u;
        doc->ofdSign[i] = static_cast<uint8_t>(h >> 24);
    }
    std::snprintf(text, sizeof text, "OFD receipt for FD %u accepted", doc->fd);
    Log(text);
    confirmedSince_.push_back(doc->fd);
    state_.ofdQueue.pop_front();
    // Belongs to the document just removed. Left set, it would let a receipt for the next one in
    // before that document was read.
    state_.headRead = false;
    return {kOk, {0}};
}

// ---- archive ----

Answer Model::ArchiveDocument(const std::vector<uint8_t>& data)
{
    const Document* doc = Find(Le32(&data[0]));
    if (!doc)
        return {kErrNoData, {}};
    Answer a;
    auto& d = a.data;
    // The first 15 bytes are common: type, confirmation flag, date 5, number 4, sign 4. Receipts
    // reach 21 bytes, shift documents 17 and registrations 62, or 66 with the reasons.
    // ArchiveDocumentLong depends on this layout.
    d.push_back(doc->type);
    d.push_back(doc->confirmed ? 1 : 0);
    d.insert(d.end(), doc->dateTime.begin(), doc->dateTime.end());
    Put32(d, doc->fd);
    Put32(d, doc->fpd);
    switch (doc->type) {
    case kDocRegistration:
    case kDocReregistration:
        PutText(d, doc->inn, 12);
        PutText(d, doc->regNumber, 20);
        d.push_back(doc->taxSystems);
        d.push_back(doc->mode);
        d.push_back(doc->extra);
        PutText(d, doc->ofdInn, 12);
        // Decided by the format in use now, not by the one in force when this document was made.
        if (doc->type == kDocReregistration && state_.ffdInUse == 3)
            Put32(d, doc->reasons);
        break;
    case kDocShiftOpen:
    case kDocShiftClose:
        Put16(d, doc->shift);
        break;
    case kDocReceipt:
    case kDocCorrection:
        d.push_back(doc->operation);
        for (int i = 0; i < 5; ++i)
            d.push_back(static_cast<uint8_t>((doc->total >> (8 * i)) & 0xFF));
        break;
    default:
        break;
    }
    return a;
}

Answer Model::ArchiveConfirmation(const std::vector<uint8_t>& data)
{
    const Document* doc = Find(Le32(&data[0]));
    // An unknown document and one still waiting for its receipt get the same code.
    if (!doc || !doc->confirmed)
        return {kErrNoData, {}};
    Answer a;
    // The answer has 27 bytes: the confirmation date in 5, the operator's sign in 18 and the
    // document number in 4.
    a.data.assign(doc->confirmDate.begin(), doc->confirmDate.end());
    a.data.insert(a.data.end(), doc->ofdSign.begin(), doc->ofdSign.end());
    Put32(a.data, doc->fd);
    return a;
}

Answer Model::StartArchiveTlv(const std::vector<uint8_t>& data)
{
    const Document* doc = Find(Le32(&data[0]));
    // Cleared first, so a failed start also ends an earlier reading instead of letting it continue
    // on the old document.
    state_.tlvActive = false;
    if (!doc)
        return {kErrNoData, {}};
    state_.tlvActive = true;
    // The document is kept by number and looked up again at each step, because a pointer would not
    // survive growth of the archive.
    state_.tlvDoc = doc->fd;
    state_.tlvPos = 0;
    Answer a;
    Put16(a.data, doc->type);
    Put16(a.data, static_cast<uint32_t>(doc->tlv.size()));
    return a;
}

Answer Model::StartRegistrationTlv(const std::vector<uint8_t>& data)
{
    // The n-th registration report (1 = the first), read tag by tag with 0x47.
    state_.tlvActive = false;
    // Reading a single chosen tag is not offered; both tag bytes must be 0xFF, meaning the whole
    // report.
    if (data[1] != 0xFF || data[2] != 0xFF)
        return {kErrParam, {}};
    uint8_t n = 0;
    for (const Document& d : state_.archive) {
        if (d.type != kDocRegistration && d.type != kDocReregistration)
            continue;
        if (++n == data[0]) {
            std::vector<uint8_t> fd;
            // Packed as the 4 data bytes of the document command, so both kinds of reading share
            // one start and one position.
            Put32(fd, d.fd);
            return StartArchiveTlv(fd);
        }
    }
    return {kErrNoData, {}};
}

Answer Model::ArchiveDocumentLong(const std::vector<uint8_t>& data)
{
    Answer a = ArchiveDocument(data);
    if (a.code != kOk)
        return a;
    // The dereference needs no check, since ArchiveDocument has just succeeded for the same
    // number.
    const Document& doc = *Find(Le32(&data[0]));
    if (doc.type != kDocReceipt && doc.type != kDocCorrection) {
        // Other documents: a leading 0, then the short form as 0x40 gives it.
        a.data.insert(a.data.begin(), 0);
        return a;
    }
    // Receipts: 1, a spare byte and the type (no confirmation flag), the
    // short form's fields, 26 service bytes, then the payment and tax sums
    // of the receipt's own tags, 5 bytes each.
    std::vector<uint8_t> d = {1, 0, doc.type};
    // Skips the type and the confirmation flag, the first two bytes of the short form. A receipt
    // comes to 3 + 19 + 26 + 55 = 103 bytes.
    d.insert(d.end(), a.data.begin() + 2, a.data.end());
    d.insert(d.end(), 26, 0);
    // Starts at 1 because index 0 stands for the total, which the short form already holds. A tag
    // the receipt lacks is sent as 0.
    for (size_t k = 1; k < 12; ++k) {
        std::vector<uint8_t> value;
        const uint64_t sum = TlvFind(doc.tlv, kSumTags[k], value) ? VlnValue(value) : 0;
        for (int i = 0; i < 5; ++i)
            d.push_back(static_cast<uint8_t>((sum >> (8 * i)) & 0xFF));
    }
    a.data = d;
    return a;
}

Answer Model::NextArchiveTlv(const std::vector<uint8_t>&)
{
    const Document* doc = state_.tlvActive ? Find(state_.tlvDoc) : nullptr;
    if (!doc)
        return {kErrState, {}};
    const std::vector<uint8_t>& t = doc->tlv;
    // Fewer than four bytes left means no further tag and length. The end is reported once as
    // kErrNoData; a further call finds no active reading and gets kErrState.
    if (state_.tlvPos + 4 > t.size()) {
        state_.tlvActive = false;
        return {kErrNoData, {}};
    }
    // The value's length stands 2 bytes into the TLV: for tag 1077 it is 6, so 10 bytes are
    // returned and the position moves on by 10.
    const size_t size = 4 + Le16(&t[state_.tlvPos + 2]);
    Answer a;
    a.data.assign(t.begin() + state_.tlvPos, t.begin() + std::min(t.size(), state_.tlvPos + size));
    state_.tlvPos += size;
    return a;
}

// ---- closing the module and the settlement report ----

Answer Model::StartCloseFn(const std::vector<uint8_t>&)
{
    // The shift must be closed first. Unlike the shift and receipt starts, this one takes no date;
    // it comes with the end command.
    if (state_.phase != kPhaseFiscal || state_.shiftOpen || state_.openDoc != kOpenNone)
        return {kErrState, {}};
    state_.openDoc = kOpenFnClose;
    state_.docData = false;
    state_.docTlv.clear();
    return {};
}

Answer Model::EndCloseFn(const std::vector<uint8_t>& data)
{
    if (state_.openDoc != kOpenFnClose)
        return {kErrState, {}};
    Document doc;
    doc.dateTime = DateAt(data, 0);
    if (uint8_t code = CheckNewDate(doc.dateTime))
        return {code, {}};
    // The register must repeat the number of its registration as a confirmation. Both sides are 20
    // characters with their padding, so the comparison is exact.
    if (TextAt(data, 5, 20) != state_.regNumber) {
        Log("closing refused: registration number " + TextAt(data, 5, 20) + " is not " + state_.regNumber);
        return {kErrParam, {}};
    }
    doc.type = kDocFnClose;
    doc.regNumber = state_.regNumber;
    doc.inn = state_.inn;
    doc.tlv = state_.docTlv;
    // From here on no shift, receipt or registration can be started, while settlement reports, the
    // OFD exchange and archive reading still work.
    state_.phase = kPhasePostFiscal;
    Document& stored = Finish(std::move(doc));
    Answer a;
    Put32(a.data, stored.fd);
    Put32(a.data, stored.fpd);
    return a;
}

Answer Model::StartStateReport(const std::vector<uint8_t>& data)
{
    // Allowed after the module is closed as well, and regardless of whether a shift is open.
    if ((state_.phase != kPhaseFiscal && state_.phase != kPhasePostFiscal) || state_.openDoc != kOpenNone)
        return {kErrState, {}};
    const DateTime dt = DateAt(data, 0);
    if (uint8_t code = CheckNewDate(dt))
        return {code, {}};
    state_.openDoc = kOpenStateReport;
    state_.docDate = dt;
    state_.docData = false;
    state_.docTlv.clear();
    return {};
}

Answer Model::EndStateReport(const std::vector<uint8_t>&)
{
    if (state_.openDoc != kOpenStateReport)
        return {kErrState, {}};
    // The report tells what was waiting for the OFD before it was made.
    const uint32_t unsent = static_cast<uint32_t>(state_.ofdQueue.size());
    const Document* first = state_.ofdQueue.empty() ? nullptr : Find(state_.ofdQueue.front());
    // The date is copied now because Finish appends to the archive, after which first may point to
    // freed memory.
    std::array<uint8_t, 3> firstDate{};
    if (first)
        firstDate = {first->dateTime[0], first->dateTime[1], first->dateTime[2]};
    Document doc;
    doc.type = kDocStateReport;
    doc.dateTime = state_.docDate;
    doc.shift = state_.shift;
    doc.tlv = state_.docTlv;
    Document& stored = Finish(std::move(doc));
    Answer a;
    Put32(a.data, stored.fd);
    Put32(a.data, stored.fpd);
    Put32(a.data, unsent);
    a.data.insert(a.data.end(), firstDate.begin(), firstDate.end());
    return a;
}

// ---- counters ----

namespace {

// Six bytes, one more than a receipt's own total, leaves room for sums over many receipts.
void PutSum(std::vector<uint8_t>& out, uint64_t kopecks)
{
    for (int i = 0; i < 6; ++i)
        out.push_back(static_cast<uint8_t>((kopecks >> (8 * i)) & 0xFF));
}

// Totals for one group of documents. The sums follow the order of kSumTags, with the document
// total at index 0.
struct Block {
    uint32_t count = 0;
    uint32_t byPrescription = 0;
    uint64_t sums[12] = {};
};

// Adds one receipt or correction. A tag that is missing adds nothing; value is reused between
// lookups and read only after a lookup that succeeded.
void AddTo(Block& block, const Document& doc)
{
    ++block.count;
    std::vector<uint8_t> value;
    if (TlvFind(doc.tlv, 1173, value) && VlnValue(value) == 1)
        ++block.byPrescription;
    // Taken from the stored field and not from tag 1020, which may have been supplied by the
    // register.
    block.sums[0] += doc.total;
    for (int i = 1; i < 12; ++i)
        if (TlvFind(doc.tlv, kSumTags[i], value))
            block.sums[i] += VlnValue(value);
}

// Writes 12 sums of 6 bytes, 72 bytes in all.
void PutSums(std::vector<uint8_t>& out, const Block& block)
{
    for (uint64_t sum : block.sums)
        PutSum(out, sum);
}

// Receipt blocks by operation type 1..4: sale, return of sale, purchase,
// return of purchase.
void ReceiptBlocks(const std::vector<const Document*>& docs, uint8_t type, Block (&blocks)[4], uint32_t& count)
{
    for (const Document* d : docs) {
        if (d->type != type || d->operation < 1 || d->operation > 4)
            continue;
        ++count;
        AddTo(blocks[d->operation - 1], *d);
    }
}

}  // namespace

// Scope 2 picks what is queued for the OFD, 1 the whole archive, and any other value the current
// shift, so callers check the range first. The pointers refer to the archive and hold until a
// document is added.
std::vector<const Document*> Model::InScope(uint8_t scope) const
{
    std::vector<const Document*> docs;
    if (scope == 2) {
        for (uint32_t fd : state_.ofdQueue)
            if (const Document* d = Find(fd))
                docs.push_back(d);
        return docs;
    }
    for (const Document& d : state_.archive) {
        // The shift's opening is included here, but ReceiptBlocks filters by type, so it does not
        // reach the sums.
        const bool inShift = d.shift == state_.shift &&
                             (d.type == kDocReceipt || d.type == kDocCorrection || d.type == kDocShiftOpen);
        if (scope == 1 || inShift)
            docs.push_back(&d);
    }
    return docs;
}

Answer Model::Counters(const std::vector<uint8_t>& data)
{
    if (config_.ffdSupported < 3)
        return {kErrCommand, {}};
    const uint8_t scope = data[0];
    // The one-byte form accepts scopes 0 and 1, the two-byte form also 2. Its second byte selects
    // receipts with 0 or corrections with 1.
    if (scope > (data.size() == 1 ? 1 : 2) || (data.size() == 2 && data[1] > 1))
        return {kErrParam, {}};
    const std::vector<const Document*> docs = InScope(scope);
    Answer a;
    Put16(a.data, state_.shift);
    if (data.size() == 1) {
        // Combined: receipts in four blocks, then the corrections' documents counter.
        Block blocks[4];
        uint32_t receipts = 0;
        ReceiptBlocks(docs, kDocReceipt, blocks, receipts);
        // The combined answer has 354 bytes: 2 for the shift, 4 + 4 x 76 for receipts and 4 + 4 x
        // 10 for corrections, which bring their totals but no breakdown.
        Put32(a.data, receipts);
        for (const Block& b : blocks) {
            Put32(a.data, b.count);
            PutSums(a.data, b);
        }
        Block corrections[4];
        uint32_t count = 0;
        ReceiptBlocks(docs, kDocCorrection, corrections, count);
        Put32(a.data, count);
        for (const Block& b : corrections) {
            Put32(a.data, b.count);
            PutSum(a.data, b.sums[0]);
        }
        return a;
    }
    if (data[1] == 0) {
        Block blocks[4];
        uint32_t receipts = 0;
        ReceiptBlocks(docs, kDocReceipt, blocks, receipts);
        Put32(a.data, receipts);
        for (const Block& b : blocks) {
            Put32(a.data, b.count);
            PutSums(a.data, b);
        }
        return a;
    }
    // Corrections: sale side (operations 1, 2) and purchase side (3, 4); each
    // block counts those made on the register's own decision, then those
    // made by prescription (tag 1173 = 1).
    Block blocks[4];
    uint32_t count = 0;
    ReceiptBlocks(docs, kDocCorrection, blocks, count);
    Put32(a.data, count);
    // Index side * 2 + k joins operations 1 and 2 for side 0, and 3 and 4 for side 1.
    for (int side = 0; side < 2; ++side) {
        Block b;
        for (int k = 0; k < 2; ++k) {
            const Block& part = blocks[side * 2 + k];
            b.count += part.count;
            b.byPrescription += part.byPrescription;
            for (int i = 0; i < 12; ++i)
                b.sums[i] += part.sums[i];
        }
        // Own-decision corrections are what remains after the prescribed ones: of 5 with 2
        // prescribed, 3 and 2 are sent. The sums after them cover both groups together.
        Put32(a.data, b.count - b.byPrescription);
        Put32(a.data, b.byPrescription);
        PutSums(a.data, b);
    }
    return a;
}

Answer Model::OperationCounter(const std::vector<uint8_t>& data)
{
    const uint8_t scope = data[0], operation = data[1];
    // The operation is checked before operation - 1 is used as an index below.
    if (scope > 2 || operation < 1 || operation > 4)
        return {kErrParam, {}};
    const std::vector<const Document*> docs = InScope(scope);
    Block blocks[4];
    uint32_t receipts = 0;
    ReceiptBlocks(docs, kDocReceipt, blocks, receipts);
    // The receipts' block, then every settlement of that kind, corrections
    // included: their count and their total.
    Block corrections[4];
    uint32_t count = 0;
    ReceiptBlocks(docs, kDocCorrection, corrections, count);
    const Block& own = blocks[operation - 1];
    const Block& corrected = corrections[operation - 1];
    Answer a;
    // The answer has 86 bytes: the count in 4, twelve sums in 72, then the joint count in 4 and
    // joint total in 6.
    Put32(a.data, own.count);
    PutSums(a.data, own);
    Put32(a.data, own.count + corrected.count);
    PutSum(a.data, own.sums[0] + corrected.sums[0]);
    return a;
}

Answer Model::OperationsCounts(const std::vector<uint8_t>& data)
{
    if (data[0] > 1)
        return {kErrParam, {}};
    const std::vector<const Document*> docs = InScope(data[0]);
    Block blocks[4], corrections[4];
    uint32_t receipts = 0, corrected = 0;
    ReceiptBlocks(docs, kDocReceipt, blocks, receipts);
    ReceiptBlocks(docs, kDocCorrection, corrections, corrected);
    // Shift, receipts, each kind of receipt, corrections, each kind of
    // correction; kinds in the order sale, return of sale, purchase, return
    // of purchase.
    Answer a;
    // The answer has 42 bytes: the shift in 2, then ten counts of 4 bytes.
    Put16(a.data, state_.shift);
    Put32(a.data, receipts);
    for (const Block& b : blocks)
        Put32(a.data, b.count);
    Put32(a.data, corrected);
    for (const Block& b : corrections)
        Put32(a.data, b.count);
    return a;
}

Answer Model::Restore(const std::vector<uint8_t>&)
{
    // Back to what the module keeps: readings under way are dropped, as
    // after a power cut.
    state_.reading = false;
    state_.tlvActive = false;
    state_.tlvPos = 0;
    Log("module restored");
    return {};
}

Answer Model::UnsentCounter(const std::vector<uint8_t>&)
{
    const std::vector<const Document*> docs = InScope(2);
    Block blocks[4];
    uint32_t receipts = 0;
    ReceiptBlocks(docs, kDocReceipt, blocks, receipts);
    Answer a;
    // Counts queued documents of any type, shift reports and registrations too, so it can exceed
    // the sum of the four receipt counts.
    Put32(a.data, static_cast<uint32_t>(docs.size()));
    for (const Block& b : blocks) {
        Put32(a.data, b.count);
        PutSum(a.data, b.sums[0]);
    }
    return a;
}

// ---- resources, registrations and the clock ----

Answer Model::KeysResource(const std::vector<uint8_t>& data)
{
    if (config_.ffdSupported < 3)
        return {kErrCommand, {}};
    const DateTime dt = DateAt(data, 0);
    if (!ValidDateTime(dt))
        return {kErrDate, {}};
    // The keys last as long as the module: days left until its end date.
    const DateTime end = {state_.validTo[0], state_.validTo[1], state_.validTo[2], 0, 0};
    // The time of day is dropped on both sides, so the difference is a whole number of days: from
    // 1 May to an end date of 10 May gives 9.
    const DateTime day = {dt[0], dt[1], dt[2], 0, 0};
    const int64_t days = (MinutesOf(end) - MinutesOf(day)) / 1440;
    Answer a;
    // A date past the end gives 0 instead of a negative count, and the upper cap keeps the number
    // within its 16 bits.
    Put16(a.data, static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(days, 0xFFFF))));
    return a;
}

Answer Model::Unconfirmed(const std::vector<uint8_t>&)
{
    Answer a;
    Put16(a.data, static_cast<uint32_t>(std::min<size_t>(state_.ofdQueue.size(), 0xFFFF)));
    return a;
}

Answer Model::RegistrationInfo(const std::vector<uint8_t>& data)
{
    std::vector<const Document*> regs;
    for (const Document& d : state_.archive)
        if (d.type == kDocRegistration || d.type == kDocReregistration)
            regs.push_back(&d);
    const Document* doc = nullptr;
    // Without a data byte the latest registration is meant; otherwise the byte is its number in
    // order of making, from 1. Number 0 and numbers past the last give kErrNoData.
    if (data.empty())
        doc = regs.empty() ? nullptr : regs.back();
    else if (data[0] >= 1 && data[0] <= regs.size())
        doc = regs[data[0] - 1];
    if (!doc)
        return {kErrNoData, {}};
    Answer a;
    auto& d = a.data;
    d.insert(d.end(), doc->dateTime.begin(), doc->dateTime.end());
    PutText(d, doc->inn, 12);
    PutText(d, doc->regNumber, 20);
    d.push_back(doc->taxSystems);
    d.push_back(doc->mode);
    d.push_back(doc->extra);
    Put32(d, doc->fd);
    Put32(d, doc->fpd);
    return a;
}

Answer Model::Resources(const std::vector<uint8_t>& data)
{
    if (data[0] != 0x9B || data[1] != 0x01)
        return {kErrParam, {}};
    // [0..1] the selector, [2..8] reserved, [9..12] archive kilobytes left,
    // [13..16] documents left: the two resources of command 0x3D.
    const Answer free = FreeMemory({});
    Answer a;
    a.data = {data[0], data[1], 0, 0, 0, 0, 0, 0, 0};
    // FreeMemory gives documents first and kilobytes second; this answer of 17 bytes wants them
    // the other way round, hence bytes 4 to 7 before 0 to 3.
    a.data.insert(a.data.end(), free.data.begin() + 4, free.data.begin() + 8);
    a.data.insert(a.data.end(), free.data.begin(), free.data.begin() + 4);
    return a;
}

Answer Model::SetClock(const std::vector<uint8_t>& data)
{
    // Keeps the difference to the system clock, so the module's clock runs on by itself and the
    // computer's clock is untouched. It dates OFD confirmations; document dates come from the
    // register.
    state_.clockOffset = static_cast<int64_t>(Le32(&data[0])) - static_cast<int64_t>(std::time(nullptr));
    return {};
}

Answer Model::GetClock(const std::vector<uint8_t>&)
{
    Answer a;
    Put32(a.data, static_cast<uint32_t>(static_cast<int64_t>(std::time(nullptr)) + state_.clockOffset));
    return a;
}

// ---- the table ----

const Model::Row* Model::FindRow(uint8_t code)
{
    // The table is static, so the row pointers handed out stay valid while the program runs. Codes
    // 0x46 and 0x47 share one handler, as document and registration readings share one position.
    static const Row kTable[] = {
    {0x02, "start registration", 0, 1, true, &Model::StartRegistration},
    {0x03, "registration", 39, 40, true, &Model::EndRegistration},
    {0x04, "start closing the module", 0, 0, true, &Model::StartCloseFn},
    {0x05, "close the module", 25, 25, true, &Model::EndCloseFn},
    {0x06, "cancel document", 0, 0, true, &Model::Cancel},
    {0x07, "document data", 4, 1018, true, &Model::DocumentData},
    {0x10, "current shift", 0, 0, false, &Model::CurrentShift},
    {0x11, "start shift opening", 5, 5, true, &Model::StartShift},
    {0x12, "open shift", 0, 0, true, &Model::EndShift},
    {0x13, "start shift closing", 5, 5, true, &Model::StartCloseShift},
    {0x14, "close shift", 0, 0, true, &Model::EndCloseShift},
    {0x15, "open receipt", 5, 5, true, &Model::StartReceipt},
    {0x16, "close receipt", 11, 11, true, &Model::EndReceipt},
    {0x17, "open correction receipt", 5, 5, true, &Model::StartCorrection},
    {0x18, "start settlement report", 5, 5, true, &Model::StartStateReport},
    {0x19, "settlement report", 0, 0, true, &Model::EndStateReport},
    {0x20, "exchange state", 0, 0, false, &Model::ExchangeState},
    {0x21, "transport connection", 1, 1, true, &Model::Transport},
    {0x22, "start message reading", 0, 0, false, &Model::StartMessage},
    {0x23, "read message", 4, 4, false, &Model::ReadMessage},
    {0x24, "cancel message reading", 0, 0, false, &Model::CancelMessage},
    {0x25, "end message reading", 0, 0, true, &Model::EndMessage},
    {0x26, "OFD receipt", 1, 599, true, &Model::OfdReceipt},
    {0x30, "status", 0, 0, false, &Model::Status},
    {0x32, "validity", 0, 0, false, &Model::Validity},
    {0x33, "version", 0, 0, false, &Model::Version},
    {0x35, "error information", 0, 0, false, &Model::ErrorInfo},
    {0x36, "counters", 1, 2, false, &Model::Counters},
    {0x37, "operations counts", 1, 1, false, &Model::OperationsCounts},
    {0x38, "operation counter", 2, 2, false, &Model::OperationCounter},
    {0x39, "unsent documents counter", 0, 0, false, &Model::UnsentCounter},
    {0x3A, "format version", 0, 0, false, &Model::Ffd},
    {0x3B, "keys resource", 5, 5, false, &Model::KeysResource},
    {0x3D, "free memory", 0, 0, false, &Model::FreeMemory},
    {0x3E, "restore", 0, 0, false, &Model::Restore},
    {0x40, "archive document", 4, 4, false, &Model::ArchiveDocument},
    {0x41, "archive OFD receipt", 4, 4, false, &Model::ArchiveConfirmation},
    {0x42, "unconfirmed documents", 0, 0, false, &Model::Unconfirmed},
    {0x43, "registration data", 0, 1, false, &Model::RegistrationInfo},
    {0x44, "start registration TLV reading", 3, 3, false, &Model::StartRegistrationTlv},
    {0x45, "start document TLV reading", 4, 4, false, &Model::StartArchiveTlv},
    {0x46, "next document TLV", 0, 0, false, &Model::NextArchiveTlv},
    {0x47, "next registration TLV", 0, 0, false, &Model::NextArchiveTlv},
    {0x50, "archive document, long form", 4, 4, false, &Model::ArchiveDocumentLong},
    {0x60, "clear", 1, 1, true, &Model::Clear},
    {0x64, "resources", 2, 2, false, &Model::Resources},
    {0x65, "set clock", 4, 4, true, &Model::SetClock},
    {0x66, "clock", 0, 0, false, &Model::GetClock},
    {0xA2, "start registration 1.1", 0, 1, true, &Model::StartRegistration11},
    {0xA3, "registration 1.1", 52, 56, true, &Model::EndRegistration11},
    };
    // Takes the first row with the code, so codes must be unique; a second row with the same code
    // would not be reached.
    for (const Row& row : kTable)
        if (row.code == code)
            return &row;
    return nullptr;
}

}  // namespace fnsim
