// The barcode scanner: finding it, reading codes from each kind, and the
// checks of a scanned code (EAN-13, weight barcodes).
#include "barcodeScanner.h"

#include "logstore/logstore.h"
#include "node_resolver.h"
#include "platform/root.h"
#include "scanlink/scanlink.h"

#include <boost/regex.hpp>
#include <cerrno>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// US layout, index = key code - 2, for codes 2..53; ' ' marks unmapped keys.
const char kPlain[] = "1234567890-=  qwertyuiop[]  asdfghjkl;'` \\zxcvbnm,./";
// Must stay aligned with kPlain position by position, since one index serves both.
const char kShift[] = "!@#$%^&*()_+  QWERTYUIOP{}  ASDFGHJKL:\"~ |ZXCVBNM<>?";
// 52 key codes plus the closing NUL make 53 bytes; a character dropped from either table stops the
// build instead of shifting the layout.
static_assert(sizeof(kPlain) == 53 && sizeof(kShift) == 53, "codes 2..53");

constexpr uint16_t kKeyEvent = 1;
constexpr uint16_t kLeftShift = 42;
constexpr uint16_t kRightShift = 54;

// Returns 0 for a key without a character. Code 16 gives index 14, which is 'q', or 'Q' with
// shift.
char keyChar(uint16_t code, bool shift)
{
    if (code < 2 || code > 53)
        return 0;
    const char c = (shift ? kShift : kPlain)[code - 2];
    return c == ' ' ? 0 : c;
}

bool isDelimiter(int c)
{
    // NUL counts as a blank: a lone NUL is no code.
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Waits for input on fd; 1 ready, 0 timed out, -1 poll failed, -2 woken
// without input (the writer of a pipe gone).
int waitInput(int fd, int ms)
{
    pollfd p{fd, POLLIN | POLLPRI, 0};
    int r;
    do {
        // A signal restarts the wait with the full ms, so the total can be longer than asked.
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return r < 0 ? -1 : 0;
    // Input wins over a hang-up reported together with it, so data already sent is still read.
    return (p.revents & (POLLIN | POLLPRI)) ? 1 : -2;
}

// One whole event; false at end of stream or on an error. A pipe may hand
// an event over in pieces.
bool readEvent(int fd, input_event& ev)
{
    char* out = reinterpret_cast<char*>(&ev);
    size_t got = 0;
    while (got < sizeof ev) {
        const ssize_t n = ::read(fd, out + got, sizeof ev - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // The descriptor is non-blocking: when the rest of an event is not there yet, up to
            // 100 ms are allowed for it before the read counts as failed.
            if (errno == EAGAIN && waitInput(fd, 100) != 1)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

BarcodeScanner::~BarcodeScanner()
{
    if (serialStream.is_open())
        serialStream.close();
}

bool BarcodeScanner::identScan()
{
    // An HID or USB serial scanner already found is not probed again; the read methods change the
    // type when it is lost. In the other two states the search runs, so an external scanner
    // plugged in later is picked up.
    if (scannerType != SCANNER_OFF && scannerType != SCANNER_SERIAL)
        return true;
    NodeConflictResolver* resolver = NodeConflictResolver::instance();
    const std::string node = resolver->getScanerNode();
    if (!node.empty() && node != resolver->getIntegratedScannerNode()) {
        logWARN_c(0, "identScan:: USB_SERIAL FOUDND!");
        scannerType = SCANNER_USB_SERIAL;
        return true;
    }
    struct stat st{};
    if (::stat(Platform_Path(hidPath).c_str(), &st) == 0) {
        scannerType = SCANNER_HID;
        return true;
    }
    scannerType = SCANNER_OFF;
    return false;
}

std::string BarcodeScanner::readSerialWord()
{
    std::string word;
    bool tooLong = false;
    for (;;) {
        // Through the stream, not its buffer: a line hung up mid-read (the
        // scanner unplugged) fails the stream instead of throwing.
        const int c = serialStream.get();
        // The stream is tested before the character is used, as a failed get() returns end-of-file
        // and no byte. What was collected until then is returned.
        if (!serialStream)
            break;
        if (isDelimiter(c)) {
            // Leading delimiters are skipped. After an overlong code word is empty as well, so
            // tooLong is needed to recognise the delimiter that ends it.
            if (word.empty() && !tooLong)
                continue;
            break;
        }
        // The rest of an overlong code is read away up to its delimiter; otherwise its tail would
        // be returned as a code of its own.
        if (tooLong)
            continue;
        // A code of exactly maxCodeSize bytes is accepted; one byte more drops it all.
        if (word.size() == maxCodeSize) {
            tooLong = true;
            word.clear();
            continue;
        }
        word.push_back(static_cast<char>(c));
    }
    if (tooLong)
        logERR_c(0, "%s:: code over %zu bytes dropped", "readCodeString", maxCodeSize);
    return word;
}

// Returns one code, or an empty string when there is none or the read failed. It can also change
// scannerType, so the next call may take another branch.
std::string BarcodeScanner::readCodeString()
{
    switch (scannerType) {
    case SCANNER_OFF:
        logDBG_c(0, "SCANNER_OFF");
        return {};
    case SCANNER_USB_SERIAL: {
        logDBG_c(0, "SCANNER_USB_SERIAL");
        NodeConflictResolver* resolver = NodeConflictResolver::instance();
        const std::string node = resolver->getScanerNode();
        // The external scanner is gone: this call returns nothing, and the next one reads the
        // built-in scanner if there is one.
        if (node.empty() || node == resolver->getIntegratedScannerNode()) {
            scannerType = resolver->hasIntegratedScanner() ? SCANNER_SERIAL : SCANNER_OFF;
            return {};
        }
        serialStream.clear();
        serialStream.open(Platform_Path(node), std::ios::in | std::ios::out | std::ios::binary);
        if (!serialStream.is_open())
            return {};
        std::string word = readSerialWord();
        serialStream.close();
        // A hang-up leaves the error flags set on the stream, which is reused by the next call.
        serialStream.clear();
        return word;
    }
    case SCANNER_HID:
        return readCodeHID();
    case SCANNER_SERIAL: {
        logDBG_c(0, "SCANNER_SERIAL");
        // Zero-filled, so data shorter than the buffer ends at a NUL for the string built below.
        char buffer[1024] = {};
        if (LibScanlinkSerialRead(buffer, sizeof buffer) != 0) {
            logERR_c(0, "%s:: Error while reading from serial port!", "readCodeString");
            return {};
        }
        std::string code(buffer);
        if (!code.empty())
            logINFO_c(0, "%s:: code = '%s'", "readCodeString", code.c_str());
        else
            logDBG_c(0, "%s:: NO DATA!", "readCodeString");
        return code;
    }
    }
    return {};
}

// Blocks until the scanner sends something or fails, then assembles key presses into one code. A
// pause in the input ends the code, not a particular key.
std::string BarcodeScanner::readCodeHID()
{
    // Non-blocking, so that a device node that is a pipe opens without its
    // writer; every read below waits through poll first.
    const int fd = ::open(Platform_Path(hidPath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        scannerType = SCANNER_OFF;
        return {};
    }
    int ready;
    do {
        // A timeout only starts another five-second wait; there is no overall limit.
        ready = waitInput(fd, 5000);
    } while (ready == 0);
    if (ready < 0) {
        logDBG_c(0, ready == -1 ? " BARCODE READER : ERROR POLL TIMEOUT" : " BARCODE READER : REVENTS !POLLIN && !POLLPRI");
        ::close(fd);
        // With the type set to SCANNER_OFF, identScan() searches afresh.
        scannerType = SCANNER_OFF;
        return {};
    }
    std::string code;
    bool shift = false;
    bool tooLong = false;
    for (;;) {
        input_event ev{};
        // The characters gathered so far are dropped, since a part of a code must not pass for a
        // whole one.
        if (!readEvent(fd, ev)) {
            logDBG_c(0, " BARCODE READER : SCANNER REMOVED !!! ");
            ::close(fd);
            return {};
        }
        if (ev.type == kKeyEvent) {
            const bool isShift = ev.code == kLeftShift || ev.code == kRightShift;
            // Value 1 is a press and 0 a release; auto-repeat (2) matches neither branch, so a
            // held key adds one character.
            if (ev.value == 1) {
                if (isShift) {
                    shift = true;
                } else if (const char c = keyChar(ev.code, shift)) {
                    if (code.size() < maxCodeSize)
                        code.push_back(c);
                    else
                        tooLong = true;
                } else {
                    // Enter (code 28) also lands here, because its place in the tables is a blank;
                    // it adds nothing to the code.
                    logERR_c(0, "%s UNKNOWN input code : %d ", "std::string BarcodeScanner::readCodeHID()", ev.code);
                }
            } else if (ev.value == 0 && isShift) {
                shift = false;
            }
        }
        // A hang-up is the scanner leaving: the next read says so.
        const int next = waitInput(fd, 100);
        // 100 ms of silence or a failed poll ends the code. With 1 or -2 the loop goes on to the
        // next read.
        if (next == 0 || next == -1)
            break;
    }
    ::close(fd);
    if (tooLong) {
        logERR_c(0, "%s:: code over %zu bytes dropped", "readCodeHID", maxCodeSize);
        return {};
    }
    return code;
}

bool BarcodeScanner::startScan()
{
    if (LibScanlinkStartScan() != 0) {
        logERR_c(0, "%s:: Error while Start scan!", "startScan");
        return false;
    }
    return true;
}

bool BarcodeScanner::endScan()
{
    if (LibScanlinkEndScan() != 0) {
        logERR_c(0, "%s:: Error while End scan!", "endScan");
        return false;
    }
    return true;
}

// Uses the first 12 characters and ignores the rest. For "400638133393" the digits at even indexes
// sum to 20 and the others to 23; 3 * 23 + 20 = 89, so the check digit is 1.
bool BarcodeScanner::ean13Gs1Clc(const std::string& code, uint8_t& checkDigit) const
{
    checkDigit = 0;
    if (code.size() < 12) {
        logERR_c(0, "%s\tInvalid size!", __PRETTY_FUNCTION__);
        return false;
    }
    // 8-bit sums, as the scanners' firmware counts: letters give their own digit.
    uint8_t odd = 0, even = 0;
    for (size_t i = 0; i < 12; ++i) {
        const uint8_t value = static_cast<uint8_t>(static_cast<uint8_t>(code[i]) - 48);
        if (i % 2 == 0)
            odd = static_cast<uint8_t>(odd + value);
        else
            even = static_cast<uint8_t>(even + value);
    }
    // With digits alone the tripled sum is at most 162, so the 8-bit wrap affects only codes with
    // other characters.
    const unsigned total = static_cast<uint8_t>(3 * even) + odd;
    // The outer remainder turns 10 into 0 when the total is a multiple of ten.
    checkDigit = static_cast<uint8_t>((10 - total % 10) % 10);
    logDBG_c(0, "%s\tGS1_13\t:\t%d", __PRETTY_FUNCTION__, checkDigit);
    return true;
}

bool BarcodeScanner::isEan13(const std::string& code) const
{
    logDBG_c(0, "%s\tCode:\t%s", __PRETTY_FUNCTION__, code.c_str());
    if (code.size() != 13) {
        logERR_c(0, "%s\tInvalid size!", __PRETTY_FUNCTION__);
        return false;
    }
    uint8_t digit = 0;
    if (!ean13Gs1Clc(code.substr(0, 12), digit))
        return false;
    // The computed digit is 0 to 9, so a last character that is no digit can never match.
    return digit == static_cast<uint8_t>(static_cast<uint8_t>(code[12]) - 48);
}

// "2112345012346" has prefix 21, barcode "12345", weight field "01234" and check digit 6, giving
// the pair "12345" and 1234. Each failure leaves the result empty and zero.
bool BarcodeScanner::weightBarcodeParse(const std::string& code, WeightBarcode& result) const
{
    logDBG_c(0, "%s\tCode:\t%s", __PRETTY_FUNCTION__, code.c_str());
    result.first.clear();
    result.second = 0;
    if (!isEan13(code)) {
        logERR_c(0, "%s\tInvalid EAN13", __PRETTY_FUNCTION__);
        return false;
    }
    try {
        // Compiled once: every scanned code passes through here.
        static const boost::regex pattern(R"(^(30|2[0-9])(?<barcode>\d{5})(?<weight>\d{5})(?<gs1_13>\d{1})$)",
                                          boost::regex::perl);
        boost::smatch match;
        // A valid EAN-13 outside prefixes 20 to 30 is an ordinary product code, hence no error in
        // the log.
        if (!boost::regex_match(code, match, pattern))
            return false;
        logDBG_c(0, "%s GS1_13\t:\t%s", __PRETTY_FUNCTION__, match["gs1_13"].str().c_str());
        result.first = match["barcode"].str();
        logDBG_c(0, "%s Barcode\t:\t%s", __PRETTY_FUNCTION__, result.first.c_str());
        // Five decimal digits cannot overflow, and leading zeros are harmless.
        result.second = std::stoull(match["weight"].str());
        logDBG_c(0, "%s Weight\t:\t%llu", __PRETTY_FUNCTION__, static_cast<unsigned long long>(result.second));
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", __PRETTY_FUNCTION__, e.what());
        result.first.clear();
        result.second = 0;
        return false;
    }
    // A zero weight makes the whole parse fail, so the barcode already stored is cleared too.
    if (result.second == 0) {
        logERR_c(0, "%s\t\tWeight is null!", __PRETTY_FUNCTION__);
        result.first.clear();
        return false;
    }
    logDBG_c(0, "%s\t\tSuccess", __PRETTY_FUNCTION__);
    return true;
}
