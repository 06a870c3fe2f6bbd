// cabsim's registration side: the registration reports and the OFD
// application with its state machine, per register.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace cabsim {

extern const char kRegistrationReport[];
extern const char kOfdRegister[];
extern const char kOfdStatus[];
extern const char kOfdSign[];

// True for the four endpoints.
bool ServesRegistration(const std::string& path);
// The answer to `body` at `path` with the register's `state` changed;
// `why` set when the document is refused. `ofd` is the setting "ofd" of
// model.json for the register (an object, or null).
void AnswerRegistration(const std::string& path, const nlohmann::json& body, const nlohmann::json& ofd,
                        nlohmann::json& state, nlohmann::json& answer, std::string& why);

}  // namespace cabsim
