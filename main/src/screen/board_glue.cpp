// Board glue: key injection into the keyboard library, the Enter flags, and
// the status byte and printer supply. No part of the program fills the last
// two; under a root the file /run/board_status ("STATUS SUPPLY", two decimal
// numbers: the status bits and the supply in hundredths) plays a board that
// reports them, so that tests and the demo can show no paper or a printer gone.
#include "bsp.h"

#include "keyboard/keyboard_api.h"
#include "logstore/logstore.h"
#include "platform/root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern "C" {

uint8_t dev_status_return_value = 0;
int printer_power_value = 0;
uint8_t flagEntDown = 0;
uint8_t flagEntUp = 0;

}  // extern "C"

namespace {

constexpr const char* kBoardStatusFile = "/run/board_status";
constexpr long kMaxStatus = 31;        // bits 1, 2, 4, 8, 16
constexpr long kMaxSupply = 100000;    // hundredths: 1000.00 is no board's supply

// A decimal number without sign or junk, at most `max`.
bool parseNumber(const std::string& word, long max, long& out)
{
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtol(word.c_str(), nullptr, 10);
    return out <= max;
}

// Both values from the root's status file; false (and one log line) when the
// file is there but unusable. `present` tells whether it is there at all.
bool readBoardStatus(uint8_t& status, int& supply, bool& present)
{
    present = false;
    if (Platform_Root().empty())
        return false;
    const std::string path = Platform_Path(kBoardStatusFile);
    std::ifstream in(path);
    if (!in) {
        if (errno != ENOENT) {
            present = true;
            logERR_c(0, "BOARD STATUS: %s unreadable", path.c_str());
        }
        return false;
    }
    present = true;
    std::stringstream text;
    text << in.rdbuf();
    std::string statusWord, supplyWord, extra;
    text >> statusWord >> supplyWord >> extra;
    long s = 0;
    long p = 0;
    if (!extra.empty() || !parseNumber(statusWord, kMaxStatus, s) || !parseNumber(supplyWord, kMaxSupply, p)) {
        logERR_c(0, "BOARD STATUS: %s is not \"STATUS SUPPLY\" within 0..%ld and 0..%ld", path.c_str(), kMaxStatus,
                 kMaxSupply);
        return false;
    }
    status = static_cast<uint8_t>(s);
    supply = static_cast<int>(p);
    return true;
}

void insertKey(uint8_t code, uint32_t kind)
{
    const Keyboard_KeyEvent_t event{code, kind};
    Keyboard_API_InsertKeyEvent(&event);
}

}  // namespace

extern "C" {

uint8_t bsp_dev_status_check()
{
    uint8_t status = 0;
    int supply = 0;
    bool present = false;
    if (readBoardStatus(status, supply, present))
        return status;
    return present ? 0 : dev_status_return_value;
}

float bsp_printer_power_get()
{
    uint8_t status = 0;
    int supply = 0;
    bool present = false;
    if (readBoardStatus(status, supply, present))
        return static_cast<float>(supply) / 100;
    return present ? 0.0f : static_cast<float>(printer_power_value) / 100;
}

void KeyDown(uint8_t keyCode) { insertKey(keyCode, KEYBOARD_EVENT_PRESS); }
void KeyHold(uint8_t keyCode) { insertKey(keyCode, KEYBOARD_EVENT_HOLD); }
void KeyUp(uint8_t keyCode) { insertKey(keyCode, KEYBOARD_EVENT_RELEASE); }

void enterKeyDown() { flagEntDown = 1; }
void enterKeyUp() { flagEntUp = 1; }

}  // extern "C"
