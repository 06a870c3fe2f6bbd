// The terminal's dialogues (see briselsim.h): for each request the
// messages it sends the register, in order, and the final message.
#include "terminal.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace briselsim {

namespace {

constexpr const char* kFullPan = "5536913812345678";
constexpr const char* kMaskedPan = "553691******5678";

// The result must fit in 31 characters and a terminator; the longest format used here gives 19.
std::string Now(const char* format)
{
    const std::time_t t = std::time(nullptr);
    struct tm tm;
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Minor units as a decimal text: 12345 gives "123.45". The sign is written apart, because -5 / 100
// is 0 and would lose it; -5 gives "-0.05".
std::string Amount(long minor)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%ld.%02ld", minor < 0 ? "-" : "", std::labs(minor) / 100, std::labs(minor) % 100);
    return buf;
}

// The value after "KEY=" in a host answer, up to a blank, ';' or line end.
std::string HostValue(const std::string& answer, const std::string& key)
{
    // In "RC=00;RRN=42" the key RRN gives "42". A missing key and an empty value both give an
    // empty text, and callers treat them alike.
    size_t at = answer.find(key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 1;
    const size_t end = answer.find_first_of(" ;\r\n", at);
    return answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool Digits(const std::string& s, size_t n)
{
    return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
}

// The amount of a request: a decimal text, as the register sends it.
bool RequestAmount(const json& params, long& amount)
{
    // Only digits pass, so signs and decimal points are refused, and at most ten of them, which
    // keeps std::stol within 9999999999. The amount is in minor units and stays untouched on
    // failure.
    const std::string text = Text(params, "Amount");
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    amount = std::stol(text);
    return true;
}

// The card fields of a transport card.
ojson TransportCard(long amount)
{
    // Fixed sample values; only Amount comes from the caller.
    return {{"AvailableFunds", "150.00"}, {"CardType", 1}, {"CardServiceType", 2}, {"CardMotorCtr", 5},
            {"CardSubwayCtr", 3}, {"CardNumber", 123456789}, {"ValidatorId", 77}, {"ValidatorType", "BUS"},
            {"Signature", "5A17C0DE"}, {"CardSerialId", "04A1B2C3D4E5F6"}, {"CardStartDate", 20260101},
            {"CardEndDate", 20271231}, {"StartZone", 1}, {"EndZone", 2}, {"Amount", std::to_string(amount)}};
}

} // namespace

// True as long as the dialogue goes on. A reply other than Success is noted by exchange() but does
// not make this false, and the same holds for print().
bool BriselSim::Impl::status(const std::string& name)
{
    const ojson params = {{"Status", name}};
    return message("Status", &params, Expect::Success);
}

bool BriselSim::Impl::print(const std::string& slip)
{
    const ojson params = slip;
    return message("Print", &params, Expect::Success);
}

// Asks the register whether to go on. Only a clear "break" stops the operation; a reply of a wrong
// kind is noted and counts as going on.
bool BriselSim::Impl::decide(bool& goOn)
{
    Reply reply;
    if (!message("ContinueTransaction", nullptr, Expect::Decision, &reply))
        return false;
    goOn = reply.kind != Expect::Break;
    return true;
}

// Ends an operation with a message of the terminal's own, under a new id, to which the register
// replies. The outcome is not returned, as nothing follows it.
void BriselSim::Impl::finalResult(const std::string& method, ojson params)
{
    ojson m = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", nextId()}};
    Reply reply;
    exchange(Dump(m), Expect::Success, reply);
}

// Answers the request itself, so it carries the request's id, and with Expect::None no reply is
// waited for.
void BriselSim::Impl::finalOk(const Request& request)
{
    ojson m = {{"jsonrpc", "2.0"}, {"result", "OK"}, {"id", request.id}};
    Reply reply;
    exchange(Dump(m), Expect::None, reply);
}

// Like finalOk, with an error. The finding is left out when the error is an outcome set by the
// options and not a fault of the register.
void BriselSim::Impl::finalError(const Request& request, int code, const std::string& text, bool finding)
{
    if (finding)
        note("request refused (" + std::to_string(code) + " " + text + "): " + Dump(request.doc));
    ojson m = {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", text}}}, {"id", request.id}};
    Reply reply;
    exchange(Dump(m), Expect::None, reply);
}

std::string BriselSim::Impl::slip(const std::string& title, long amount, const std::string& rrn,
                                  const std::string& hostRc, const std::string& verdict)
{
    std::string text = "БРИСЕЛЬ ТЕРМИНАЛ\n" + title + "\nДАТА: " + Now("%d.%m.%Y %H:%M:%S") + "\nСУММА: " +
                       Amount(amount) + " RUB\nКАРТА: " + kMaskedPan + "\nRRN: " + rrn + "\nКОД ОТВЕТА: " + hostRc +
                       "\n" + verdict + "\n";
    // Pads with lines of blanks to exactly slipBytes, counted in bytes. From 60 to 100: 31 blanks
    // and a newline make 92, then 7 and a newline make 100. A slip that is already longer stays as
    // it is.
    while (text.size() < options_.slipBytes)
        text += std::string(std::min<size_t>(31, options_.slipBytes - text.size() - 1), ' ') + "\n";
    return text;
}

// Builds the params of a card operation's final message and applies the faults meant for it. Each
// call uses up one shot of wrongTypes, fullPan and noCode.
ojson BriselSim::Impl::cardResult(const std::string& code, const std::string& text, long amount,
                                  const std::string& rrn, const std::string& hostRc)
{
    const bool wrong = takeCount(options_.wrongTypes);
    const bool full = takeCount(options_.fullPan);
    const std::string pan = full ? kFullPan : kMaskedPan;
    ojson p;
    // With wrongTypes the texts become numbers, which loses leading zeros: "00" goes out as 0. An
    // empty RRN becomes 0 too.
    if (!takeCount(options_.noCode))
        p["Code"] = wrong ? ojson(std::atoi(code.c_str())) : ojson(code);
    p["Text"] = text;
    p["Amount"] = wrong ? ojson(amount) : ojson(std::to_string(amount));
    p["RRN"] = wrong ? ojson(std::atoll(rrn.c_str())) : ojson(rrn);
    p["PAN"] = wrong ? ojson(std::atoll(pan.c_str())) : ojson(pan);
    p["Host RC"] = wrong ? ojson(std::atoi(hostRc.c_str())) : ojson(hostRc);
    p["Date"] = Now("%y%m%d");
    p["Time"] = Now("%H%M%S");
    return p;
}

// Has the register carry data to the host and back: Connect, SendData, ReceiveData, Disconnect.
// Ended means the dialogue is over and the caller must send nothing more; Unreached means the host
// failed but the register still listens; Skipped means no host is wanted.
BriselSim::Impl::Relay BriselSim::Impl::relay(const std::string& data, std::string& answer)
{
    if (!hostWanted())
        return Relay::Skipped;
    std::string host = "127.0.0.1";
    int port = refusingPort_;
    // The refusing port is used while its count lasts and if start() has bound it. Otherwise
    // bankHost is split at its last colon, with port 0 if there is none.
    if (!takeCount(options_.refusingHost) || refusing_ < 0) {
        const size_t colon = options_.bankHost.rfind(':');
        host = options_.bankHost.substr(0, colon);
        port = colon == std::string::npos ? 0 : std::atoi(options_.bankHost.c_str() + colon + 1);
    }
    Reply reply;
    const ojson connect = {{"Host", host}, {"Port", port}, {"Timeout", options_.hostTimeout}};
    if (!message("Connect", &connect, Expect::Any, &reply))
        return Relay::Ended;
    if (reply.kind == Expect::Error)
        return Relay::Ended;  // the register ends the operation: nothing more goes to it
    if (reply.kind != Expect::Success)
        note("Connect was answered \"" + reply.result + "\"");
    const ojson send = {{"Data", Base64Encode(data)}, {"Timeout", options_.hostTimeout}};
    if (!message("SendData", &send, Expect::Any, &reply))
        return Relay::Ended;
    // An error to SendData skips ReceiveData, but Disconnect below is still sent, as the
    // connection was made.
    bool reached = reply.kind == Expect::Success;
    if (reached) {
        const ojson receive = {{"Bytes", options_.receiveBytes}, {"Timeout", options_.hostTimeout}};
        if (!message("ReceiveData", &receive, Expect::Any, &reply))
            return Relay::Ended;
        reached = reply.kind == Expect::Data;
        if (reached)
            answer = Base64Decode(reply.result);
        if (reached && answer.empty())
            note("ReceiveData was answered with an empty text");
    }
    // Sent whether or not the host answered. If this exchange breaks off, an answer already
    // received no longer counts.
    if (!message("Disconnect", nullptr, Expect::Success))
        return Relay::Ended;
    return reached ? Relay::Reached : Relay::Unreached;
}

// Picks the dialogue by method and, for Transaction, by operation. A Transaction with an operation
// not named here falls through to "Method not found"; a request without a method gets "Invalid
// Request".
void BriselSim::Impl::runOperation(const Request& request)
{
    const std::string& m = request.method;
    const std::string& op = request.operation;
    if (m == "Transaction" &&
        (op == "Purchase" || op == "Refund" || op == "Cancel" || op == "ReversalLast" || op == "TCPurchase"))
        return cardOperation(request);
    if (m == "Transaction" && (op == "E100LoadGoods" || op == "E100Purchase" || op == "E100Cancel")) {
        if (!status("Operation Started"))
            return;
        return finalResult("Result", {{"Code", "0"}, {"Text", op + " done"}});
    }
    if (m == "Reconciliation")
        return reconciliation(request);
    if (m == "TCInfo" || m == "TCValidate")
        return cardInfo(request);
    if (m == "TestConnectionWithHost" || m == "SessionTMS" || m == "Activation")
        return hostService(request);
    if (m == "ShortReport" || m == "FullReport")
        return report(request);
    if (m == "TestConnection" || m == "Reboot" || m == "ShowQrCode")
        return finalOk(request);
    if (m == "SetDateTime") {
        // Both must be texts of exactly six digits; the values themselves are not checked or used.
        if (!Digits(Text(request.params, "Date"), 6) || !Digits(Text(request.params, "Time"), 6))
            return finalError(request, -32602, "Invalid params");
        return finalOk(request);
    }
    if (m == "ServiceMenu") {
        if (!status("Operation Started") || !status("Operation Finished"))
            return;
        return finalOk(request);
    }
    if (m == "PressKey") {
        if (!status("Operation Started"))
            return;
        return finalResult("Result", {{"Code", "0"}, {"Text", "Key pressed"}, {"Key", Text(request.params, "Key")}});
    }
    if (m.empty())
        return finalError(request, -32600, "Invalid Request");
    finalError(request, -32601, "Method not found");
}

// Runs a card operation: check the params, find the original, ask the register to go on, ask the
// host, print, send the final result. Bad params are refused before any other message, while a
// declined operation still goes through its statuses and a final result.
void BriselSim::Impl::cardOperation(const Request& request)
{
    const std::string& op = request.operation;
    long amount = 0;
    const json& params = request.params;
    const bool reversal = op == "ReversalLast";
    const bool fare = op == "TCPurchase";
    // ReversalLast takes its amount from the operation it reverses, so the request needs none.
    if (!reversal) {
        const json currency = params.is_object() && params.contains("Currency") ? params["Currency"] : json();
        if (!RequestAmount(params, amount) || amount <= 0 || !currency.is_object() || !currency.contains("Code") ||
            !currency["Code"].is_number_integer() || !currency.contains("Exp") || !currency["Exp"].is_number_integer())
            return finalError(request, -32602, "Invalid params");
    }
    std::string original, why;
    if (op != "Purchase" && !fare) {
        // The journal is only read in this block. The reason for a decline is kept in why and
        // noted later, because note() locks the same mutex. found points into journal_ and must
        // not be used after the block.
        std::lock_guard<std::mutex> lock(mutex_);
        const JournalEntry* found = nullptr;
        const std::string rrn = Text(params, "Rrn");
        // No break: the last match wins, which for ReversalLast is the newest approved purchase
        // not yet reversed.
        for (const auto& e : journal_)
            if ((e.operation == "Purchase" || e.operation == "TCPurchase") && e.code == "0" && !e.reversed &&
                (reversal || e.rrn == rrn))
                found = &e;
        // Adds up the approved refunds of the same purchase. With 1000 paid and 300 refunded, 700
        // is left, so a refund of 800 is declined.
        long refunded = 0;
        for (const auto& e : journal_)
            if (found && e.operation == "Refund" && e.code == "0" && e.original == found->rrn)
                refunded += e.amount;
        if (!found)
            why = reversal ? "no operation to reverse" : "names no earlier purchase (Rrn \"" + rrn + "\")";
        else if (op == "Cancel" && amount > found->amount)
            why = "cancels " + std::to_string(amount) + " of a purchase of " + std::to_string(found->amount);
        else if (op == "Refund" && amount > found->amount - refunded)
            why = "refunds " + std::to_string(amount) + " where " + std::to_string(found->amount - refunded) + " is left";
        if (found) {
            original = found->rrn;
            if (reversal)
                amount = found->amount;
        }
    }
    if (!status("Operation Started"))
        return;
    // Journals the outcome first, declined ones included, and then sends the final message. With
    // errorFinal an error goes out instead, while the journal keeps the real code.
    auto end = [&](const std::string& code, const std::string& text, const std::string& rrn, const std::string& rc) {
        addJournal({op, amount, rrn, code, original, false});
        if (takeCount(options_.errorFinal))
            return finalError(request, 1, "Operation declined by the terminal", false);
        ojson result = cardResult(code, text, amount, rrn, rc);
        if (fare)
            result["TransportCard"] = TransportCard(amount);
        finalResult("Result", result);
    };
    if (!why.empty()) {
        note("declined: " + op + " " + why);
        if (!status("Failed"))
            return;
        return end("1", "Declined: " + why, "", "");
    }
    bool goOn = true;
    if (!decide(goOn))
        return;
    if (!goOn) {
        if (!status("Aborted"))
            return;
        return end("1", "Aborted", "", "");
    }
    // A cancel or reversal keeps the RRN of its original, which addJournal relies on. Others get a
    // twelve-digit number, 100000000000 plus the next serial.
    std::string rrn = op == "Cancel" || reversal ? original : std::to_string(100000000000LL + ++serial_);
    std::string rc = "00";
    if (hostWanted() && !status("Connection"))
        return;
    std::string answer;
    // For a purchase of 1500 the line is "AUTH;Purchase;1500;643;" with nothing after the last
    // semicolon, as there is no original.
    switch (relay("AUTH;" + op + ";" + std::to_string(amount) + ";643;" + original + "\n", answer)) {
    case Relay::Ended: return;
    case Relay::Unreached:
        if (!status("Failed"))
            return;
        return end("15", "No connection with the host", "", "");
    case Relay::Reached:
        // An answer without RC becomes "96", which is not "00" and so counts as declined. When the
        // relay was skipped, rc keeps its "00" and the operation is approved.
        rc = HostValue(answer, "RC");
        if (rc.empty())
            rc = "96";
        if (!HostValue(answer, "RRN").empty() && op != "Cancel" && !reversal)
            rrn = HostValue(answer, "RRN");
        break;
    case Relay::Skipped: break;
    }
    const bool approved = rc == "00";
    const std::string title = fare               ? "ОПЛАТА ПРОЕЗДА"
                              : op == "Purchase" ? "ОПЛАТА"
                              : op == "Refund"   ? "ВОЗВРАТ"
                                                 : "ОТМЕНА";
    // The slip is printed for declined operations too, and before the status that closes the
    // operation.
    if (!print(slip(title, amount, rrn, rc, approved ? "ОДОБРЕНО" : "ОТКАЗАНО")))
        return;
    if (!status(approved ? "Operation Finished" : "Failed"))
        return;
    end(approved ? "0" : "99", approved ? "Approved" : "Declined by the host", rrn, rc);
}

// The four fields may be missing, but one that is present must be an integer; the first that is
// not gets named in the error.
void BriselSim::Impl::cardInfo(const Request& request)
{
    const json& params = request.params;
    if (request.method == "TCValidate")
        for (const char* key : {"VehicleType", "RouteId", "VehicleId", "InspectorId"})
            if (params.is_object() && params.contains(key) && !params[key].is_number_integer())
                return finalError(request, -32602, std::string("Invalid params: ") + key);
    if (!status("Operation Started"))
        return;
    finalResult("Result", {{"Code", "0"}, {"Text", "Card read"}, {"TransportCard", TransportCard(0)}});
}

// Reports the journal's totals to the host and the register. The journal is left as it is, so a
// second run counts the same operations again.
void BriselSim::Impl::reconciliation(const Request& request)
{
    (void)request;
    long count = 0, sum = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Purchases add and refunds subtract: 1000, 500 and a refund of 200 give count 3 and sum
        // 1300. Cancels need no entry of their own, since the purchase they cancel is marked
        // reversed and drops out.
        for (const auto& e : journal_)
            if (e.code == "0" && !e.reversed) {
                const bool back = e.operation == "Refund";
                if (back || e.operation == "Purchase" || e.operation == "TCPurchase") {
                    ++count;
                    sum += back ? -e.amount : e.amount;
                }
            }
    }
    if (!status("Operation Started"))
        return;
    std::string answer;
    const Relay r = relay("RECON;" + std::to_string(count) + ";" + std::to_string(sum) + "\n", answer);
    if (r == Relay::Ended)
        return;
    // A skipped relay counts as reached, so without a host the totals match. If the host was not
    // reached, no slip is printed and the code is "15".
    const bool reached = r != Relay::Unreached;
    if (reached && !print("БРИСЕЛЬ ТЕРМИНАЛ\nСВЕРКА ИТОГОВ\nОПЕРАЦИЙ: " + std::to_string(count) + "\nСУММА: " +
                          Amount(sum) + " RUB\nИТОГИ СОВПАЛИ\n"))
        return;
    finalResult("ReconciliationResult", {{"Code", reached ? "0" : "15"},
                                         {"Text", reached ? "Totals match" : "No connection with the host"},
                                         {"Count", std::to_string(count)},
                                         {"Amount", std::to_string(sum)}});
}

// The connection test reports its outcome in a Result message. The other two tell it by their last
// status and then answer the request with OK.
void BriselSim::Impl::hostService(const Request& request)
{
    const std::string& m = request.method;
    const bool test = m == "TestConnectionWithHost";
    if (!status(test ? "Connection" : "Operation Started"))
        return;
    std::string answer;
    const Relay r = relay(test ? "PING\n" : m == "SessionTMS" ? "TMS\n" : "ACTIVATE\n", answer);
    if (r == Relay::Ended)
        return;
    if (test) {
        const bool reached = r != Relay::Unreached;
        return finalResult("Result", {{"Code", reached ? "0" : "15"},
                                      {"Text", reached ? "Host connection OK" : "No connection with the host"}});
    }
    if (!status(r == Relay::Unreached ? "Failed" : "Operation Finished"))
        return;
    finalOk(request);
}

// Lists the journal, with declined operations only in the full report. The text is finished inside
// the block, as print() records what it sends and takes the same lock.
void BriselSim::Impl::report(const Request& request)
{
    std::string text = "БРИСЕЛЬ ТЕРМИНАЛ\n" + std::string(request.method == "FullReport" ? "ПОЛНЫЙ" : "КРАТКИЙ") +
                       " ОТЧЁТ\n";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : journal_)
            if (request.method == "FullReport" || e.code == "0")
                text += e.operation + " " + Amount(e.amount) + " RRN " + e.rrn + " КОД " + e.code + "\n";
    }
    if (!print(text))
        return;
    finalResult("Result", {{"Code", "0"}, {"Text", "Report printed"}});
}

} // namespace briselsim
