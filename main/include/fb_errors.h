// The fiscal-core error tables: every error code an operation on the fiscal
// core can answer, with the CP866 text shown to the cashier and its
// criticality, for the Russian (FB_errs_RF) and the Belarusian (FB_errs_RB)
// register. Built before main, never written afterwards; any thread may read.
#pragma once
#include <string>
#include <vector>

// Criticality of an error, 0 the least critical, 3 the most.
enum FB_CRITICAL_LEVEL { FB_LEVEL_0 = 0, FB_LEVEL_1 = 1, FB_LEVEL_2 = 2, FB_LEVEL_3 = 3 };

struct FB_err {
    FB_err(int code, const char* text, FB_CRITICAL_LEVEL level);

    int code;
    std::string text;  // CP866
    FB_CRITICAL_LEVEL level;
};

extern const std::vector<FB_err> FB_errs_RF;
extern const std::vector<FB_err> FB_errs_RB;

// The row of the code in the table, or null when no row holds it.
const FB_err* FB_findError(const std::vector<FB_err>& table, int code);
