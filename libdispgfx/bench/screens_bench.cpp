// Whole screens through the colour display, as the main program draws them:
// CP866 texts converted, the screen drawn into the back buffer and the
// update that copies it to the framebuffer. A screen must be drawn within
// one 50-ms keypad poll on the board.
//   dispgfx_screens_bench [--short]     (--short: a few rounds, for CI)
#include "graph_api.h"
#include "scratch_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr double kTargetMs = 1.0;     // median per screen on this machine
constexpr double kBoardFactor = 50.0; // the board, taken as fifty times slower
constexpr double kBoardBudgetMs = 50.0;

// The median time of `rounds` calls of `draw` (round r passed in).
double MedianMs(int rounds, const std::function<void(int)>& draw)
{
    std::vector<double> ms;
    ms.reserve(size_t(rounds));
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        draw(r);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    return ms[ms.size() / 2];
}

// A CP866 word and a number.
std::string Numbered(const char* word, int n)
{
    return std::string(word) + " " + std::to_string(n);
}
} // namespace

int main(int argc, char** argv)
{
    const bool shortRun = argc > 1 && !std::strcmp(argv[1], "--short");
    const int rounds = shortRun ? 5 : 301;
    const std::string root = MakeScratchRoot("dispgfx-screens-bench");
    if (root.empty())
        return 1;
    if (::chdir(DISPGFX_ICO_PARENT) != 0)
        std::fprintf(stderr, "dispgfx_screens_bench: no icons at %s\n", DISPGFX_ICO_PARENT);
    std::fflush(stdout);
    MulticolorLCD lcd(480, 272, Display::DISPLAY_CASHIER, Display::COUNTRY_RF, Display::TARVEL);

    // Two menus of ten entries, drawn in turn so that each call draws the
    // whole menu, not just a moved selection.
    std::vector<Display::MenuListItem> menus[2];
    for (int m = 0; m < 2; ++m)
        for (int i = 1; i <= 10; ++i)
            menus[m].push_back({Numbered(m ? "\x8D\xA0\xE1\xE2\xE0\xAE\xA9\xAA\xA0" : "\x8F\xE3\xAD\xAA\xE2", i),
                                true, true});  // Настройка / Пункт
    const double menu = MedianMs(rounds, [&](int r) {
        lcd.menuDraw(menus[r % 2], static_cast<uint8_t>(1 + r % 10));
        lcd.lcdUpdate();
    });

    std::vector<Display::SaleItem> items;
    for (int i = 1; i <= 4; ++i) {
        Display::SaleItem s;
        s.name = Numbered("\x8C\xAE\xAB\xAE\xAA\xAE", i);  // Молоко
        s.price = "89,90";
        s.description = "\x8F\xA0\xE1\xE2\xA5\xE0\xA8\xA7\xAE\xA2\xA0\xAD\xAD\xAE\xA5";  // Пастеризованное
        s.count = "2";
        s.measure = "\xE8\xE2";  // шт
        items.push_back(s);
    }
    const Display::TOTAL_PARAM total{"359,60", "\x91\xAA\xA8\xA4\xAA\xA0 0,00"};  // Скидка
    const double sale = MedianMs(rounds, [&](int r) {
        lcd.drawSalesList(items, static_cast<uint8_t>(1 + r % 3), total, false);
        lcd.lcdUpdate();
    });

    // Notifications of two kinds in turn: each call redraws the whole screen.
    Display::TextParam text;
    for (const char* line : {"\x8F\xA5\xE7\xA0\xE2\xEC \xE7\xA5\xAA\xA0",   // Печать чека
                             "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2 123",        // Документ 123
                             "\x91\xE3\xAC\xAC\xA0 359,60",                 // Сумма
                             "\x8F\xAE\xA4\xAE\xA6\xA4\xA8\xE2\xA5"})       // Подождите
        text.param.push_back(Display::StrParam(line));
    const double note = MedianMs(rounds, [&](int r) {
        lcd.outMsg(text, r % 2 ? NOTIFICATION_INFO : NOTIFICATION_PRINT);
        lcd.lcdUpdate();
    });

    // A key on the payment entry: the sum one to eight digits long in turn
    // (ASCII texts: the glyphs cost alike).
    Display::InputParam pay;
    pay.lb_top_left = "Total:";
    pay.lb_top_right = "1 234,00";
    pay.lb_middle_left = "Cash from the buyer:";
    pay.lb_bottom_center_1 = "Press \"Enter\" to pay";
    const double key = MedianMs(rounds, [&](int r) {
        pay.input_value = std::string("12345678").substr(0, size_t(1 + r % 8));
        lcd.inputScreen(pay, INPUT_VALUE);
        lcd.lcdUpdate();
    });

    RemoveScratchRoot(root);
    const char* tag = shortRun ? " [short run, not a figure]" : "";
    std::printf("\nscreens through MulticolorLCD (CP866 conversion, drawing, update), median of %d:\n", rounds);
    for (const auto& [name, ms] : {std::pair<const char*, double>{"menu of 10 entries", menu},
                                   {"sale screen of 4 items", sale},
                                   {"notification of 4 lines", note},
                                   {"a key on the sum entry", key}})
        std::printf("  %-26s %.3f ms (target %.1f ms on this machine; board estimate %.1f ms, budget %.0f ms)%s\n",
                    name, ms, kTargetMs, ms * kBoardFactor, kBoardBudgetMs, tag);
    return 0;
}
