// Screen model of the customer display (see screen.h).
#include "dispsim/screen.h"

#include <cstdio>

namespace dispsim {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kHome = 0x0B;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCancel = 0x18;

std::string Hex(uint8_t b)
{
    char t[8];
    std::snprintf(t, sizeof t, "0x%02X", b);
    return t;
}

} // namespace

Screen::Screen()
{
    for (auto& l : lines_)
        l.assign(kColumns, ' ');
}

void Screen::feed(const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        byte(bytes[i]);
}

void Screen::flush()
{
    // Only lines touched since the last flush are recorded, so flushing twice adds nothing.
    // Writing the same text again does add a second, equal entry.
    for (int r = 0; r < kLines; ++r) {
        if (dirty_[r]) {
            history_[r].push_back(lines_[r]);
            dirty_[r] = false;
        }
    }
}

void Screen::fail(const std::string& what) { errors_.push_back(what); }

void Screen::byte(uint8_t b)
{
    switch (state_) {
    case State::Escape:
        // Back to text first, so an unknown command uses up just one byte after ESC. In 1B 74 11
        // the 74 is refused, and 11 is then judged as a byte of its own.
        state_ = State::Text;
        if (b == 0x40) {  // ESC @: initialise
            // Flushed before the lines are blanked, so unfinished text still reaches the history.
            // The blanking itself marks no line and leaves no entry.
            flush();
            for (auto& l : lines_)
                l.assign(kColumns, ' ');
            row_ = column_ = 0;
            cursorShown_ = true;
            initialised_ = true;
            ++initCount_;
            ++changes_;
        } else if (b == 0x5F) {
            state_ = State::CursorMode;
        } else {
            fail("unknown command ESC " + Hex(b));
        }
        return;
    case State::CursorMode:
        state_ = State::Text;
        // The mode may be binary 0 or 1 or the digit '0' or '1'. Any other value leaves the cursor
        // setting unchanged.
        if (b > 1 && b != '0' && b != '1')
            fail("ESC _ with mode " + Hex(b));
        else
            cursorShown_ = (b == 1 || b == '1');
        return;
    case State::Text:
        break;
    }

    switch (b) {
    case kEsc:
        state_ = State::Escape;
        return;
    case kHome:
        flush();
        row_ = column_ = 0;
        return;
    case kLineFeed:
        flush();
        // A refused line feed leaves row and column where they were, so text that follows
        // continues on the last line.
        if (row_ + 1 >= kLines) {
            fail("line feed on the last line");
            return;
        }
        ++row_;
        column_ = 0;
        return;
    // Clearing marks the line as written, so a clear with no text after it still leaves a blank
    // entry in the history.
    case kCancel:
        lines_[row_].assign(kColumns, ' ');
        column_ = 0;
        dirty_[row_] = true;
        ++changes_;
        return;
    default:
        break;
    }
    if (b < 0x20 || b == 0x7F) {
        fail("unexpected control byte " + Hex(b));
        return;
    }
    if (!initialised_) {
        fail("text before the display was initialised: " + Hex(b));
        return;
    }
    // column_ reaches 20 after a full line, one past the last cell. Further characters are refused
    // rather than wrapped, which also keeps the index below in range.
    if (column_ >= kColumns) {
        fail("text beyond the end of line " + std::to_string(row_) + ": " + Hex(b));
        return;
    }
    lines_[row_][static_cast<size_t>(column_++)] = static_cast<char>(b);
    dirty_[row_] = true;
    ++changes_;
}

std::string Screen::line(int row) const
{
    if (row < 0 || row >= kLines)
        return std::string();
    return lines_[row];
}

std::string Screen::text(int row) const
{
    std::string t = line(row);
    size_t last = t.find_last_not_of(' ');
    // A line of nothing but spaces has no last character and gives an empty string.
    return last == std::string::npos ? std::string() : t.substr(0, last + 1);
}

const std::vector<std::string>& Screen::history(int row) const
{
    // The function returns a reference, so a row out of range needs an empty vector that outlives
    // the call.
    static const std::vector<std::string> none;
    if (row < 0 || row >= kLines)
        return none;
    return history_[row];
}

void Screen::clearHistory()
{
    for (auto& h : history_)
        h.clear();
}

} // namespace dispsim
