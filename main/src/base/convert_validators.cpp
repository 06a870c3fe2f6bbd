// Convert: validators of user and cloud input, and phone masking for display.
// Each pattern is compiled once (std::regex, ECMAScript) and matched against
// the whole text in the "C" locale. The vehicle plate pattern is built from its
// UTF-8 form into CP866, the code page of the texts it checks.
#include "convert.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"

#include <regex>
#include <sstream>

namespace {

// Texts longer than this are refused before matching (e-mail, phone number).
constexpr size_t kMaxMatchedText = 64;

} // namespace

bool Convert::isMacValid(std::string text)
{
    static const std::regex re("^([[:xdigit:]]{2}[:.-]){5}[[:xdigit:]]{2}$");
    return std::regex_match(text, re);
}

bool Convert::isEmailValid(const std::string& text)
{
    if (text.size() > kMaxMatchedText)
        return false;
    static const std::regex re("^[^@]+@{1}[^@]+$");
    return std::regex_match(text, re);
}

bool Convert::isTelNumberValid(const std::string& text)
{
    if (text.size() > kMaxMatchedText)
        return false;
    static const std::regex re("^\\+[[:digit:]]{11,}$");
    return std::regex_match(text, re);
}

bool Convert::isFnNumberValid(std::string text)
{
    static const std::regex re("^[[:digit:]]{16}$");
    return std::regex_match(text, re);
}

bool Convert::isIp(const std::string& text)
{
    try {
        static const std::regex re("^(?:[0-9]{1,3}\\.){3}[0-9]{1,3}$");
        return std::regex_match(text, re);
    } catch (const std::exception& e) {
        logERR_c(0, "%s expression : %s %s", "isIp", text.c_str(), e.what());
        return false;
    }
}

bool Convert::isKpp(const std::string& text)
{
    try {
        static const std::regex re("^\\d{9}$");
        return std::regex_match(text, re);
    } catch (const std::exception& e) {
        logERR_c(0, "%s expression : %s %s", "isKpp", text.c_str(), e.what());
        return false;
    }
}

bool Convert::isPlateNumberValid(const std::string& cp866Text)
{
    try {
        static const std::regex re(toCp866("^[а-яА-Я]\\d{3}[а-яА-Я]{2}\\d{2,3}$"));
        return std::regex_match(cp866Text, re);
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", "isPlateNumberValid", e.what());
        return false;
    }
}

std::string Convert::getFmtPhone(const std::string& phone)
{
    static const char name[] = "getFmtPhone";
    if (phone.empty())
        return std::string();
    logINFO_c(0, "%s", name);
    try {
        // Groups: 2 one-digit prefix, 3 "+7", 4 area code, 5 last two digits.
        static const std::regex re("^((\\d{1})|(\\+7))(\\d{3})\\d{5}(\\d{2})$");
        std::smatch m;
        if (!std::regex_match(phone, m, re)) {
            logINFO_c(0, "%s expression : %s parse failed!", name, phone.c_str());
            return std::string();
        }
        logINFO_c(0, "%s parse success", name);
        std::ostringstream out;
        out << m[3].str() << m[2].str() << '-' << m[4].str() << "-***-**-" << m[5].str();
        const std::string result = out.str();
        logINFO_c(0, "%s result formated phone : %s", name, result.c_str());
        return result;
    } catch (const std::regex_error& e) {
        logERR_c(0, "%s expression : %s %s", name, phone.c_str(), e.what());
    } catch (const std::exception& e) {
        logERR_c(0, "%s Ops!\t%s", name, e.what());
    }
    return std::string();
}
