// Template interpreter and formatters (see designer.h). No state beyond one
// call; prints through the print layer, main loop only.
#include "designer.h"

#include "CLogHelper.h"
#include "heatprint.h"
#include "int64.h"
#include "non_volatile_memory.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t SCRATCH_SIZE = 4761;  // one formatted value

// Field state, reset when a field opens.
struct FieldState {
    // With width 0 this default prints the value as it is, neither cut nor padded.
    char align = 'z';
    size_t width = 0;
    // -1 means no font is waiting; 0 cannot mark that, as it is a possible result of the font
    // mask.
    int pendingFont = -1;
    uint8_t extraBits = 0;
    bool forceMinus = false;
    bool wholeOnly = false;
    bool lineFeedAfter = false;
};

// Little-endian bytes, gathered from the highest down in an unsigned type so that the shifts
// cannot overflow; eight bytes of 0xFF give -1.
int64_t signedValue(const uint8_t* v)
{
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | v[i];
    return static_cast<int64_t>(u);
}

bool isValueDirective(char c)
{
    return c == 'L' || c == 'H' || c == 'S' || c == 'M' || c == 'P' || c == 'Q';
}

DesignArg::Kind kindOf(char c)
{
    if (c == 'L' || c == 'H')
        return DesignArg::Number;
    if (c == 'S')
        return DesignArg::Text;
    return DesignArg::Amount;
}

// Walks a template once. Text outside percent signs is printed byte by byte, and a percent sign
// opens or closes a field of directives. With the number 42, "%l08L%" opens a field, sets width 8
// and prints six spaces and 42. Arguments are taken in order across the whole template, not per
// field. After the first print error the walk goes on, but nothing more is printed and that error
// is returned.
class Interpreter {
public:
    Interpreter(const DesignArg* args, size_t count) : args_(args), count_(count) {}

    uint8_t run(const std::string& t)
    {
        bool inField = false;
        FieldState st;
        for (size_t i = 0; i < t.size(); ++i) {
            char c = t[i];
            if (c == '%') {
                inField = !inField;
                if (inField)
                    st = FieldState();
                continue;
            }
            if (!inField) {
                emit(static_cast<uint8_t>(c));
                continue;
            }
            if (isValueDirective(c)) {
                value(c, st);
                continue;
            }
            switch (c) {
            // Takes effect at once and uses up the size bits, so 'e' and 'w' must stand before the
            // font they are to change.
            case 'F': {
                int n = twoDigits(t, i);
                if (!error_)
                    error_ = SetAtrib(static_cast<uint8_t>((n & ATR_FONT_MASK) | st.extraBits));
                st.extraBits = 0;
                break;
            }
            // Only remembered here; value() switches to it at the first point it prints, so the
            // fraction can have a font of its own.
            case 'f': st.pendingFont = twoDigits(t, i) & ATR_FONT_MASK; break;
            case 'e': st.extraBits |= ATR_DOUBLE_HEIGHT; break;
            case 'w': st.extraBits |= ATR_DOUBLE_WIDTH; break;
            case 'A': {
                int n = twoDigits(t, i);
                if (!error_)
                    error_ = FeedPoints(static_cast<uint32_t>(n));
                break;
            }
            // Has no effect, but its two characters are consumed so that they are not read as
            // directives.
            case 'G': twoDigits(t, i); break;
            case 'd':
            case 'l':
            case 'r':
            case 'z':
                st.align = c;
                st.width = static_cast<size_t>(twoDigits(t, i));
                break;
            case 'i': st.wholeOnly = true; break;
            case 'm': st.forceMinus = true; break;
            case 'p': st.lineFeedAfter = true; break;
            default: break;  // unknown directives are ignored
            }
        }
        return error_;
    }

private:
    // The next two characters as a decimal number; consumed whatever they are.
    static int twoDigits(const std::string& t, size_t& i)
    {
        // A character that is not a digit counts as 0, so "3x" gives 30. Templates must write both
        // digits: after a single one, the closing percent sign would be taken as the second.
        int v = 0;
        for (int k = 0; k < 2 && i + 1 < t.size(); ++k) {
            char d = t[++i];
            v = v * 10 + ((d >= '0' && d <= '9') ? d - '0' : 0);
        }
        return v;
    }

    const DesignArg* take(char directive)
    {
        if (next_ >= count_) {
            CLOG(LOG_ERROR, "template value %c has no argument", directive);
            ++next_;
            return nullptr;
        }
        // An argument of the wrong kind is used up all the same, which keeps the later directives
        // matched to their own arguments.
        const DesignArg* a = &args_[next_++];
        if (a->kind != kindOf(directive)) {
            CLOG(LOG_ERROR, "template value %c given an argument of another kind", directive);
            return nullptr;
        }
        return a;
    }

    void emit(uint8_t c)
    {
        if (!error_)
            error_ = PrintChar(c);
    }

    void value(char directive, FieldState& st)
    {
        const DesignArg* a = take(directive);
        std::string v;
        bool whole = false;
        char scratch[40];
        if (a) {
            switch (directive) {
            case 'L':
            case 'H':
                std::snprintf(scratch, sizeof scratch, "%u", a->number);
                v = scratch;
                break;
            case 'S':
                if (a->text)
                    v.assign(a->text, strnlen(a->text, SCRATCH_SIZE - 1));
                break;
            case 'M':
            case 'P':
                if (a->amount) {
                    char sign = st.forceMinus ? '-' : 0;
                    if (directive == 'M')
                        Money2ToStr(scratch, a->amount, sign);
                    else
                        Percent2ToStr(scratch, a->amount, sign);
                    v = scratch;
                    // A raw amount that is a multiple of 10000 has no fraction: 50000 counts as
                    // whole, 50100 does not.
                    whole = signedValue(a->amount) % 10000 == 0;
                }
                // The forced minus lasts for one M or P; other values in between leave it set.
                st.forceMinus = false;
                break;
            case 'Q':
                if (a->amount) {
                    SignFixtoa(a->amount, scratch, 3, sizeof scratch);
                    v = scratch;
                    whole = signedValue(a->amount) % 10000 == 0;
                }
                break;
            default: break;
            }
        } else if (directive == 'M' || directive == 'P') {
            st.forceMinus = false;
        }
        // Cuts from the point on, which for P takes the percent sign too. The request is then
        // spent, whether or not the value was whole.
        if (st.wholeOnly && whole) {
            size_t dot = v.find('.');
            if (dot != std::string::npos)
                v.resize(dot);
        }
        st.wholeOnly = false;
        // Runs for a missing argument as well: the empty value is padded, so 'd' with width 5
        // prints 00000.
        align(v, st);
        for (char c : v) {
            // The switch comes before the point itself is printed. A value without a point leaves
            // the font waiting for the next value of the field.
            if (c == '.' && st.pendingFont >= 0) {
                if (!error_)
                    error_ = SetAtrib(static_cast<uint8_t>(st.pendingFont | st.extraBits));
                st.pendingFont = -1;
                st.extraBits = 0;
            }
            emit(static_cast<uint8_t>(c));
        }
        // Tested after padding, so an empty value filled with spaces still feeds the line. A value
        // that stays empty keeps the request for the next one.
        if (st.lineFeedAfter && !v.empty()) {
            if (!error_)
                error_ = LineFeed();
            st.lineFeedAfter = false;
        }
    }

    static void align(std::string& v, const FieldState& st)
    {
        if (v.size() > SCRATCH_SIZE - 1)
            v.resize(SCRATCH_SIZE - 1);
        // The letter names the side that is filled, not the side the text keeps: 'l' puts spaces
        // in front, 'r' behind. Only 'z' shortens a value to the width; the others let a longer
        // one through whole.
        switch (st.align) {
        case 'z':
            if (st.width && v.size() > st.width)
                v.resize(st.width);
            break;
        case 'r':
            if (v.size() < st.width)
                v.append(st.width - v.size(), ' ');
            break;
        case 'l':
            if (v.size() < st.width)
                v.insert(0, st.width - v.size(), ' ');
            break;
        case 'd':
            if (v.size() < st.width)
                v.insert(0, st.width - v.size(), '0');
            break;
        default: break;
        }
    }

    const DesignArg* args_;
    size_t count_;
    size_t next_ = 0;
    uint8_t error_ = 0;
};

} // namespace

uint8_t PrintfDesignArgs(const char* templateText, const DesignArg* args, size_t count)
{
    if (!templateText)
        return 0;
    Interpreter interpreter(args, count);
    // Only the template is converted; text arguments go to PrintChar byte by byte as the caller
    // gave them.
    return interpreter.run(ToCp866(templateText));
}

// The first character is always the sign's place, a space when there is no minus, so positive and
// negative amounts line up. The digits come from the magnitude, so a forced sign replaces the
// amount's own and never doubles it.
void Money2ToStr(char* out, const uint8_t* amount, char sign)
{
    uint8_t magnitude[8];
    Int64MOV(magnitude, amount);
    char place = ' ';
    if (FixSignedCMPZ(amount) < 0) {
        uint8_t zero[8] = {};
        Int64SUB(zero, amount);
        Int64MOV(magnitude, zero);
        place = '-';
    }
    if (sign)
        place = sign;
    out[0] = place;
    Fixtoa(magnitude, out + 1, 2, 31);
}

void Percent2ToStr(char* out, const uint8_t* value, char sign)
{
    Money2ToStr(out, value, sign);
    size_t n = std::strlen(out);
    // At length 30 the percent sign and the terminator land in bytes 30 and 31, so the caller's
    // buffer needs 32 bytes.
    if (n < 31) {
        out[n] = '%';
        out[n + 1] = '\0';
    }
}

// Pads in place, so the buffer must hold width + 1 bytes. "42" at width 5 moves up three places
// with its terminator and becomes "00042"; a longer text is left alone.
void ZeroPad(char* text, size_t width)
{
    size_t n = std::strlen(text);
    if (n >= width)
        return;
    std::memmove(text + (width - n), text, n + 1);
    std::memset(text, '0', width - n);
}

uint8_t RdDec2(const char* text)
{
    auto digit = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : 0; };
    if (!text || !text[0])
        return 0;
    // A lone digit counts as the tens, because the terminator reads as 0: "7" gives 70.
    return static_cast<uint8_t>(digit(text[0]) * 10 + digit(text[1]));
}

void DateToASCII(const uint8_t* date, char* out)
{
    // The added 10000 keeps years before 2000 from going below zero: 1999 gives 9999 and prints
    // 99.
    unsigned year = static_cast<unsigned>(GetLE16(date + 2) + 100u * 100u - 2000u) % 100u;
    // The remainders hold each field to two digits even for a damaged record, so the text is 14
    // characters and out needs 15 bytes.
    std::snprintf(out, 15, "%02u.%02u.%02u %02u:%02u", date[0] % 100u, date[1] % 100u, year, date[4] % 100u,
                  date[5] % 100u);
}
