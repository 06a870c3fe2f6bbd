// The template language of the reports and the service report, interpreted
// by PrintfDesign, and the small formatters the templates and the document
// sections share.
//
// A template is fixed text with fields between "%" signs; inside a field
// each character is a directive (F nn font now, f nn font at the next ".",
// e/w double height/width, A nn feed, G nn ignored, d/l/r/z nn alignment and
// width, i whole amounts without decimals, m forced minus, p line feed after
// the value) or a value: L and H an unsigned number, S a text, M an amount,
// P a percentage, Q a quantity. Values are taken from the arguments in order,
// each read with its own type:
//   L, H  any integer (printed as unsigned 32-bit)
//   S     const char* / std::string (CP866 data)
//   M P Q const uint8_t* to an 8-byte fixed-point value (4 decimals)
// A missing argument or one of another kind prints as an empty value (and is
// logged), never as a misread one.
//
// Templates are source text (UTF-8) and are converted to CP866 before they
// are read. Main loop only: values print through the print layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

struct DesignArg {
    enum Kind : uint8_t { None, Number, Text, Amount };
    Kind kind = None;
    uint32_t number = 0;
    const char* text = nullptr;
    const uint8_t* amount = nullptr;

    DesignArg() = default;
    template <class T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    DesignArg(T value) : kind(Number), number(static_cast<uint32_t>(value))
    {
    }
    DesignArg(const char* value) : kind(Text), text(value) {}
    DesignArg(char* value) : kind(Text), text(value) {}
    DesignArg(const std::string& value) : kind(Text), text(value.c_str()) {}
    DesignArg(const uint8_t* value) : kind(Amount), amount(value) {}
    DesignArg(uint8_t* value) : kind(Amount), amount(value) {}
};

// Prints the template with `count` arguments; 0 or the first print error
// (after which the rest of the template is read but nothing is printed).
uint8_t PrintfDesignArgs(const char* templateText, const DesignArg* args, size_t count);

template <class... Args>
uint8_t PrintfDesign(const char* templateText, const Args&... args)
{
    const DesignArg list[] = {DesignArg(args)..., DesignArg()};
    return PrintfDesignArgs(templateText, list, sizeof...(Args));
}

// Sign place (a space, "-" for a negative amount, or `sign` when given) and
// the amount with 2 decimals; out holds at least 32 bytes.
void Money2ToStr(char* out, const uint8_t* amount, char sign);
// As Money2ToStr followed by "%".
void Percent2ToStr(char* out, const uint8_t* value, char sign);
// Pads `text` (a NUL-terminated buffer of at least width + 1 bytes) on the
// left with "0" up to `width` characters.
void ZeroPad(char* text, size_t width);
// Value of the first two decimal digits of `text`.
uint8_t RdDec2(const char* text);
// "dd.mm.yy hh:mm" of a 7-byte date record; out holds at least 15 bytes.
void DateToASCII(const uint8_t* date, char* out);
