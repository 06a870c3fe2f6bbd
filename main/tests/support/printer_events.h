// The test server's queued events, taken without waiting: the channel is
// closed for the take (so the sender's step returns at once) and opened again.
#pragma once
#include "varno_test_api.h"

#include <string>
#include <vector>

inline std::vector<std::string> TakeEvents(VARNO_TEST_API& server)
{
    server.eventsClose();
    std::vector<std::string> out = server.takeEvents();
    server.eventsOpen();
    return out;
}
