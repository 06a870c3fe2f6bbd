// Two results of fiscalized purchases for the route sale's receipt list:
// 40.00 at 09:05 and, five hours later, 25.50 (the newer one), both to the
// same phone.
#pragma once
#include "json.h"

#include <utility>

inline std::pair<JSON::JSON_PURCHASE_DOCUMENT_RESULT, JSON::JSON_PURCHASE_DOCUMENT_RESULT> TwoPurchaseResults()
{
    JSON::JSON_PURCHASE_DOCUMENT_RESULT older;
    older.taskId = 1;
    older.status = 0;
    older.sum = 40.0;
    older.phone = "+79161234567";
    older.date = {18, 12, 2026, 9, 5, 0, 3};
    older.dateTime = 1797570300;
    older.fn = "9999078900001234";
    older.fp = "123";
    older.fd = 5;
    JSON::JSON_PURCHASE_DOCUMENT_RESULT newer = older;
    newer.taskId = 2;
    newer.sum = 25.5;
    newer.date.hours = 14;
    newer.dateTime += 3600 * 5;
    return {older, newer};
}
