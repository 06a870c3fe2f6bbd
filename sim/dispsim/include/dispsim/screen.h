// The customer display's screen as a model: two lines of 20 characters, a
// cursor, and the byte commands the display understands (ESC @ initialise,
// ESC _ n cursor on/off, 0B cursor home, 0A next line, 18 clear the cursor's
// line, printable bytes written at the cursor). Bytes it does not understand
// are refused with an error line, so a fault of the register shows in tests.
// Not synchronised: DisplaySim calls it under its own mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dispsim {

class Screen {
public:
    static constexpr int kLines = 2;
    static constexpr int kColumns = 20;

    Screen();

    void feed(const uint8_t* bytes, size_t n);
    void feed(const std::string& bytes) { feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
    // Ends the text being written: its line enters the history. Called by the
    // simulator when the line goes quiet; a cursor command does it too.
    void flush();

    // The line as shown, always kColumns bytes (spaces where nothing is).
    std::string line(int row) const;
    // The line without its trailing spaces.
    std::string text(int row) const;
    // Every state the line was left in by a completed write, oldest first.
    const std::vector<std::string>& history(int row) const;
    void clearHistory();
    void clearErrors() { errors_.clear(); }

    int initCount() const { return initCount_; }
    bool cursorShown() const { return cursorShown_; }
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }
    const std::vector<std::string>& errors() const { return errors_; }
    uint64_t changeCount() const { return changes_; }

private:
    enum class State { Text, Escape, CursorMode };

    void byte(uint8_t b);
    void fail(const std::string& what);

    std::string lines_[kLines];
    std::vector<std::string> history_[kLines];
    bool dirty_[kLines] = {false, false};
    int row_ = 0;
    int column_ = 0;
    bool initialised_ = false;
    bool cursorShown_ = true;
    int initCount_ = 0;
    State state_ = State::Text;
    std::vector<std::string> errors_;
    uint64_t changes_ = 0;
};

} // namespace dispsim
