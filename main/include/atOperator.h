// The mobile operator of the SIM, known by the first five digits of its IMSI,
// and the text of its chat script for pppd.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ATcommander {

enum AT_OPERATORS {
    OPERATOR_MTS = 0,
    OPERATOR_MEGAFON = 1,
    OPERATOR_TELE2 = 2,
    OPERATOR_BEELINE = 3,
    OPERATOR_MTS_BEL = 4,
    OPERATOR_A1 = 5,
    OPERATOR_LIFE = 6,
};

class AToperator {
public:
    struct Data {
        Data(AT_OPERATORS id, const std::string& name, const std::string& chat, const std::string& apn)
            : id(id), name(name), chat(chat), apn(apn)
        {
        }
        AT_OPERATORS id;
        std::string name;  // CP866, for the log
        std::string chat;  // pppd's peer and the chat script's base name
        std::string apn;
    };

    explicit AToperator(uint32_t code) : code(code) {}
    AToperator(const AToperator&) = delete;
    AToperator& operator=(const AToperator&) = delete;

    // Takes the code's entry, with its access point name from the deployment
    // where the entry leaves it to one, and builds the chat script. False,
    // the object as it was, for an unknown code; false too when the access
    // point name could not go into the script.
    bool init();
    // False, nothing done, before init found an entry or for an access point
    // name with quotes, line ends or other unprintable characters.
    bool createChatScript();
    void view() const;

    // The entries whose access point name is a deployment setting: the key
    // of each, with its placeholder default.
    static const std::map<uint32_t, std::pair<std::string, std::string>> _apnSettings;
    static const std::map<uint32_t, Data> _tableOperators;

    uint32_t code;
    std::unique_ptr<Data> data;
    std::string chatScript;
};

}  // namespace ATcommander
