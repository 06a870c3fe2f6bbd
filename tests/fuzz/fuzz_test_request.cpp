// Fuzzes the test server's request reader and the shared JSON check in
// front of it, then the answer built from what was read.
// Input: the request text as a client sends it. The check must refuse
// exactly the texts that are empty or not JSON; a request read whole must
// hold only commands of the vocabulary, and its answer must be JSON with one
// entry per task, in order, carrying each task's id.
#include "fuzz_main.h"

#include "json.h"
#include "receipt_new.h"
#include "varno_test_api.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

VARNO_TEST_API* g_api = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeMainRoot();
    // The server is never started: only its reader and answer are used.
    g_api = new VARNO_TEST_API();
    g_api->setUuid("00000000-0000-0000-0000-000000000000");
    // GET_LAST_PURCHASE then serialises a receipt.
    g_api->setLastPurchase(std::make_shared<Receipt_new>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > VARNO_TEST_API::BUF_SIZE)
        return 0;
    // The frame reader hands over the text up to its first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string packet(text.c_str());

    const int pre = JSON::jsonPreAnalizeErrors(packet);
    const bool refused = packet.empty() || !nlohmann::json::accept(packet);
    if ((pre == 250) != refused)
        std::abort();
    if (pre == 6 && packet.find("<html>") == std::string::npos)
        std::abort();

    VARNO_TEST_API& api = *g_api;
    api.tasks.clear();
    api.packet = packet;
    const int rc = api.parse();
    if (rc != pre && rc != 0 && rc != 170 && rc != -16)
        std::abort();
    if (rc != 0) {
        if (!api.tasks.empty())
            std::abort();  // a refused request leaves no tasks
        return 0;
    }
    const std::vector<std::string>& known = VARNO_TEST_API::commandNames();
    for (const VARNO_TEST_API::TASK& t : api.tasks)
        if (std::find(known.begin(), known.end(), t.command) == known.end())
            std::abort();

    const std::string answer = api.answer_create();
    const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
    if (doc.is_discarded() || !doc.contains("tasks") || !doc["tasks"].is_array() ||
        doc["tasks"].size() != api.tasks.size())
        std::abort();
    for (size_t i = 0; i < api.tasks.size(); ++i)
        if (doc["tasks"][i].value("task_id", -2) != api.tasks[i].task_id)
            std::abort();
    return 0;
}
