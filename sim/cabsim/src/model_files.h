// The register model's files, shared by the test's side (Model) and
// cabsim's (Registers).
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "cabsim/model.h"

namespace cabsim {

// The binding answer's "data" members of an account.
nlohmann::json AccountJson(const Account& account);
std::string ModelFile(const std::string& root);
std::string StateFile(const std::string& root, const std::string& uuid);
// The file's JSON value; null when it is missing or no JSON.
nlohmann::json ReadJsonFile(const std::string& path);

}  // namespace cabsim
