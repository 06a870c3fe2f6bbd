// cabsim's side of the register model: the answers of the cabinet's
// endpoints that know the registers, and their state files.
#pragma once
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "cabsim/server.h"

namespace cabsim {

class Registers {
public:
    Registers(const Config& config, std::string root) : config_(config), root_(std::move(root)) {}

    // True for the endpoints of the model.
    static bool Serves(const std::string& path);
    // The answer to the JSON document `body` posted at `path`: the status,
    // with the answer's body in `answer`; when `why` is set the document is
    // refused and the status is a 4xx.
    int Answer(const std::string& path, const nlohmann::json& body, nlohmann::json& answer, std::string& why);

private:
    // The setting `key` for the register: its own in model.json, else the
    // general one there, else the Config's.
    nlohmann::json Setting(const nlohmann::json& model, const std::string& uuid, const char* key) const;

    Config config_;
    std::string root_;
    std::mutex mutex_;  // a state file's read, change and write
};

}  // namespace cabsim
