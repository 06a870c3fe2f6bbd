// The counters' calculator, their fiscal-core state record image and their
// dumps to the log and to standard output.
#include "constants.h"
#include "convert.h"
#include "counters.h"
#include "counters_table.h"
#include "logstore/logstore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A number of the calculator in hundredths; false when it has more than two
// characters after its comma (a second comma included).
bool hundredths(const std::string& text, long long& out)
{
    std::string digits = text;
    const size_t comma = digits.find(',');
    size_t after = 0;
    if (comma != std::string::npos) {
        after = digits.size() - comma - 1;
        if (after > 2)
            return false;
        digits.erase(comma, 1);
    }
    digits.append(2 - after, '0');
    out = std::strtoll(digits.c_str(), nullptr, 10);
    return true;
}

// The register's rounded product of two values in hundredths.
long long product(long long a, long long b)
{
    double p = static_cast<double>(a) * (static_cast<double>(b) / 100.0);
    auto x = static_cast<long long>(p * 100.0);
    if (x % 10 >= 5) {
        p += 0.1;
        x = static_cast<long long>(p * 100.0);
    }
    if (x % 100 >= 50)
        p += 1.0;
    return static_cast<long long>(p);
}

void reduce(unsigned char op, std::vector<long long>& numbers, std::vector<unsigned char>& operators)
{
    for (;;) {
        auto it = std::find(operators.begin(), operators.end(), op);
        if (it == operators.end())
            return;
        const auto k = static_cast<size_t>(it - operators.begin());
        const long long a = numbers[k], b = numbers[k + 1];
        long long r = 0;
        if (op == '*')
            r = product(a, b);
        else if (op == '-')
            r = static_cast<long long>(static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b));
        else
            r = static_cast<long long>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
        numbers[k] = r;
        numbers.erase(numbers.begin() + static_cast<long>(k) + 1);
        operators.erase(it);
    }
}

void putLe(NVR& nvr, size_t offset, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        nvr.bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

const std::string kEquals(62, '=');

}  // namespace

int Counters::formula_parser(std::string formula, std::vector<long long>& numbers,
                             std::vector<unsigned char>& operators)
{
    if (formula.empty())
        return -1;
    std::vector<std::string> texts;
    while (!formula.empty()) {
        const size_t pos = formula.find_first_of("+-*");
        if (pos == 0)
            return -1;
        if (pos == std::string::npos) {
            texts.push_back(formula);
            break;
        }
        texts.push_back(formula.substr(0, pos));
        operators.push_back(static_cast<unsigned char>(formula[pos]));
        formula.erase(0, pos + 1);
    }
    for (const std::string& t : texts) {
        long long v = 0;
        if (!hundredths(t, v))
            return -1;
        numbers.push_back(v);
    }
    return 0;
}

int Counters::vector_clc(unsigned passes, std::vector<long long>& numbers, std::vector<unsigned char>& operators)
{
    if ((passes & 7u) == 0)
        return -1;
    if (numbers.size() <= 1 || operators.empty())
        return 0;
    if (numbers.size() - operators.size() != 1)
        operators.pop_back();
    // Safety: a list still out of step cannot be reduced.
    if (numbers.size() != operators.size() + 1)
        return -1;
    if (passes & 1u)
        reduce('*', numbers, operators);
    if (passes & 4u)
        reduce('-', numbers, operators);
    if (passes & 2u)
        reduce('+', numbers, operators);
    return 0;
}

long long Counters::calculate(const std::string& formula)
{
    std::vector<long long> numbers;
    std::vector<unsigned char> operators;
    if (formula_parser(formula, numbers, operators) != 0)
        return 0;
    vector_clc(7, numbers, operators);
    return numbers.empty() ? 0 : numbers.back();
}

std::array<uint8_t, 8> Counters::convertInt64(int64_t value)
{
    const uint64_t v = magnitude(value) * 100;
    std::array<uint8_t, 8> out{};
    for (size_t i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

void Counters::convertToNvr(NVR& nvr, bool shiftOpen)
{
    std::lock_guard<std::mutex> g(valueLock_);
    nvr.bytes.fill(0);
    nvr.bytes[0] = 5;
    auto v = [this](const DYNAMIC_MASK& m) { return at(counters::indexOf(m)); };
    struct Sum {
        size_t offset;
        const DYNAMIC_MASK* mask;
    };
    const Sum sums[] = {{128, &ADVENT_TOTAL},  {136, &ADVENT_RETURN_TOTAL}, {144, &CONSUMPTION_TOTAL},
                        {152, &CONSUMPTION_RETURN_TOTAL}, {185, &CASH_IN_FINAL}, {207, &CASH_ON_TOP},
                        {299, &ADVENT},        {307, &ADVENT_CARD},         {427, &ADVENT_RETURN},
                        {435, &ADVENT_RETURN_CARD}, {571, &INSERTION},      {579, &RESERVE},
                        {975, &CONSUMPTION},   {983, &CONSUMPTION_CARD},    {1103, &CONSUMPTION_RETURN},
                        {1111, &RET_CONSUMPTION_CARD}};
    for (const Sum& s : sums)
        putLe(nvr, s.offset, magnitude(v(*s.mask)) * 100, 8);
    auto count = [&](size_t offset, int64_t value) { putLe(nvr, offset, static_cast<uint64_t>(value), 2); };
    count(167, v(CURR_SHIFT_NUM));
    putLe(nvr, 169, static_cast<uint64_t>(v(CURR_RECEIPT_NUM)), 4);
    count(217, v(ADVENT_CNT) + v(ADVENT_CARD_CNT));
    count(219, v(ADVENT_RETURN_CNT) + v(ADVENT_RETURN_CARD_CNT));
    count(225, v(INSERTION_CNT));
    count(227, v(RESERVE_CNT));
    count(231, v(ADVENT_CNT));
    count(233, v(ADVENT_CARD_CNT));
    count(263, v(ADVENT_RETURN_CNT));
    count(265, v(ADVENT_RETURN_CARD_CNT));
    count(971, v(CONSUMPTION_CNT) + v(CONSUMPTION_CARD_CNT));
    count(973, v(CONSUMPTION_RETURN_CNT) + v(RET_CONSUMPTION_CARD_CNT));
    if (shiftOpen)
        nvr.bytes[215] = 1;
    Convert::DateTime_Get(&nvr.bytes[200]);
}

void Counters::display(DYNAMIC_MASK& mask)
{
    struct Paired {
        const DYNAMIC_MASK* value;
        const DYNAMIC_MASK* count;
    };
    const Paired paired[] = {{&ADVENT, &ADVENT_CNT},
                             {&CONSUMPTION, &CONSUMPTION_CNT},
                             {&ADVENT_RETURN, &ADVENT_RETURN_CNT},
                             {&CONSUMPTION_RETURN, &CONSUMPTION_RETURN_CNT},
                             {&INSERTION, &INSERTION_CNT},
                             {&RESERVE, &RESERVE_CNT},
                             {&ADVENT_CARD, &ADVENT_CARD_CNT},
                             {&ADVENT_RETURN_CARD, &ADVENT_RETURN_CARD_CNT},
                             {&CASH, &CASH_CNT},
                             {&CARD, &CARD_CNT},
                             {&CONSUMPTION_CARD, &CONSUMPTION_CARD_CNT},
                             {&RET_CONSUMPTION_CARD, &RET_CONSUMPTION_CARD_CNT}};
    const DYNAMIC_MASK* single[] = {&CASH_ON_TOP,
                                    &CASH_IN_FINAL,
                                    &ADVENT_TOTAL,
                                    &CONSUMPTION_TOTAL,
                                    &ADVENT_RETURN_TOTAL,
                                    &CONSUMPTION_RETURN_TOTAL,
                                    &REALIZATION_TOTAL,
                                    &ADVENT_TOTAL_ABS,
                                    &CONSUMPTION_TOTAL_ABS,
                                    &ADVENT_RETURN_TOTAL_ABS,
                                    &CONSUMPTION_RETURN_TOTAL_ABS,
                                    &REALIZATION_TOTAL_ABS,
                                    &CURR_RECEIPT_NUM,
                                    &CURR_SHIFT_NUM};
    const int level = getLogLevel_c();
    setLogLevel_c(3);
    logINFO_c(0, "%s", kEquals.c_str());
    logINFO_c(0, "%28s %lld", "COUNTERS", get(REPORT_CNT));
    logINFO_c(0, "%s", kEquals.c_str());
    const DYNAMIC_MASK none(MASK_FLAGS, DYNAMIC_MASK::NO_INDEX);
    int shown = 0;
    for (int i = 0; i < MASK_FLAGS; ++i) {
        const DYNAMIC_MASK flag(MASK_FLAGS, i);
        const int c = counters::indexOf(mask & flag);
        if (c >= 0) {
            const DYNAMIC_MASK* m = counters::kColumns[c].mask;
            const char* name = counters::kColumns[c].name;
            for (const Paired& p : paired) {
                if (p.value == m) {
                    logINFO_c(0, "||  %-29s x%lld %21lld  ||", name, get(*p.count), get(*m));
                    ++shown;
                }
            }
            for (const DYNAMIC_MASK* s : single) {
                if (s == m) {
                    logINFO_c(0, "||  %-32s %21lld  ||", name, get(*m));
                    ++shown;
                }
            }
        }
        mask = mask & ~flag;
        if (mask == none)
            break;
    }
    logINFO_c(0, "%s", kEquals.c_str());
    logINFO_c(0, "%d COUNTERS FIELDs DISPLAYED", shown);
    logINFO_c(0, "%s\n", kEquals.c_str());
    setLogLevel_c(level);
}

int Counters::view_all()
{
    std::lock_guard<std::mutex> g(valueLock_);
    const std::string slashes(52, '/'), equals(52, '=');
    auto v = [this](const DYNAMIC_MASK& m) { return static_cast<long long>(at(counters::indexOf(m))); };
    std::printf("%s\nCOUNTERS\n%s\n", slashes.c_str(), slashes.c_str());
    std::printf("  %-29s   %d\n", "COUNTERS VERSION", static_cast<int>(record_[0]));
    struct Item {
        const char* label;
        const DYNAMIC_MASK* mask;
    };
    const Item items[] = {{"REPORT COUNT", &REPORT_CNT},
                          {"CASH", &CASH},
                          {"CASH COUNT", &CASH_CNT},
                          {"CARD", &CARD},
                          {"CARD COUNT", &CARD_CNT},
                          {"CASH ON TOP", &CASH_ON_TOP},
                          {"CASH IN FINAL", &CASH_IN_FINAL},
                          {"ADVENT", &ADVENT},
                          {"ADVENT COUNT", &ADVENT_CNT},
                          {"CONSUMPTION", &CONSUMPTION},
                          {"CONSUMPTION COUNT", &CONSUMPTION_CNT},
                          {"ADVENT RETURN", &ADVENT_RETURN},
                          {"ADVENT RETURN COUNT", &ADVENT_RETURN_CNT},
                          {"CONSUMPTION RETURN", &CONSUMPTION_RETURN},
                          {"CONSUMPTION RETURN COUNT", &CONSUMPTION_RETURN_CNT},
                          {"INSERTION", &INSERTION},
                          {"INSERTION COUNT", &INSERTION_CNT},
                          {"RESERVE", &RESERVE},
                          {"RESERVE COUNT", &RESERVE_CNT},
                          {"ADVENT CARD", &ADVENT_CARD},
                          {"ADVENT CARD COUNT", &ADVENT_CARD_CNT},
                          {"CONSUMPTION CARD", &CONSUMPTION_CARD},
                          {"CONSUMPTION CARD COUNT", &CONSUMPTION_CARD_CNT},
                          {"ADVENT RETURN CARD", &ADVENT_RETURN_CARD},
                          {"ADVENT RETURN CARD COUNT", &ADVENT_RETURN_CARD_CNT},
                          {"CONSUMPTION RETURN CARD", &RET_CONSUMPTION_CARD},
                          {"CONSUMPTION RETURN CARD COUNT", &RET_CONSUMPTION_CARD_CNT},
                          {"ADVENT TOTAL", &ADVENT_TOTAL},
                          {"CONSUMPTION TOTAL", &CONSUMPTION_TOTAL},
                          {"ADVENT RETURN TOTAL", &ADVENT_RETURN_TOTAL},
                          {"CONSUMPTION RETURN TOTAL", &CONSUMPTION_RETURN_TOTAL},
                          {"REALIZATION TOTAL", &REALIZATION_TOTAL},
                          {"ADVENT TOTAL ABS", &ADVENT_TOTAL_ABS},
                          {"CONSUMPTION TOTAL ABS", &CONSUMPTION_TOTAL_ABS},
                          {"ADVENT RETURN TOTAL ABS", &ADVENT_RETURN_TOTAL_ABS},
                          {"CONSUMPTION RETURN TOTAL ABS", &CONSUMPTION_RETURN_TOTAL_ABS},
                          {"REALIZATION TOTAL ABS", &REALIZATION_TOTAL_ABS}};
    for (const Item& it : items) {
        std::printf("  %-29s   %lld\n", it.label, v(*it.mask));
        if (it.mask == &REALIZATION_TOTAL)
            std::printf("%s\n", equals.c_str());
    }
    std::printf("%s\n%s\n", equals.c_str(), slashes.c_str());
    std::fflush(stdout);
    return 0;
}
