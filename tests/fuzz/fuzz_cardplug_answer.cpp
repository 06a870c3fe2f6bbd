// Fuzzes the card plug-in's answer: its reading into the operation result
// and the masked form in which an answer reaches the log. A read answer
// always leaves a result; the masked form shows no more than the last four
// characters of any card number.
#include "fuzz_main.h"

#include "protoEpos.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

FUZZ_MAIN_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Cardplug::ProtoEPOS rq;
    // The plug-in's buffer: array new, owned by the request from now on.
    rq._answer = new char[text.size() + 1];
    std::memcpy(rq._answer, text.c_str(), text.size() + 1);
    if (rq.parseAnswer() && !rq._result)
        std::abort();
    pugi::xml_document masked;
    if (masked.load_string(Cardplug::maskedAnswer(rq._answer).c_str())) {
        for (pugi::xml_node rs : masked.children())
            for (pugi::xml_node card = rs.child("CardNo"); card; card = card.next_sibling("CardNo")) {
                const std::string number = card.text().get();
                size_t shown = 0;
                for (char c : number)
                    shown += c != '*';
                if (shown > 4 || (number.size() <= 4 && shown))
                    std::abort();
            }
    }
    return 0;
}
