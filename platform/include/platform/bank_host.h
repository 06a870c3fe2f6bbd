// Which bank hosts a card terminal's host relay may reach. A terminal names
// its host itself, so a loopback, link-local or own address of the register
// is refused unless the deployment's allow-list (the key bankHostAllow of
// /Varno/deploy.conf: comma-separated IPv4 addresses) names it. One rule and
// one setting for every card library.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The addresses of an allow-list text (network order); items that are no
// IPv4 address are skipped and said so through `log`.
std::vector<uint32_t> Platform_ParseHostAllow(const std::string& list,
                                              const std::function<void(const std::string&)>& log = {});
// The allow-list of the deployment's settings file, read anew.
std::vector<uint32_t> Platform_BankHostAllow(const std::function<void(const std::string&)>& log = {});
// Whether `addr` (network order) may be reached under `allow`.
bool Platform_BankHostAllowed(uint32_t addr, const std::vector<uint32_t>& allow);
