// The fiscal core's identity: model number, version and build. Every place
// that reports them (the -v option, the start-up log line, the information
// commands, the cloud report, the service report) takes them from here.
#pragma once
#include <cstdint>
#include <string>

constexpr uint16_t FISCORE_MODEL = 570;
constexpr uint16_t FISCORE_VERSION_MINOR = 12;
constexpr uint16_t FISCORE_VERSION_PATCH = 4;
constexpr int FISCORE_BUILD = 0;

// The version text, model, minor and patch joined with dots ("570.12.4").
inline std::string Fiscore_VersionText()
{
    return std::to_string(FISCORE_MODEL) + '.' + std::to_string(FISCORE_VERSION_MINOR) + '.' +
           std::to_string(FISCORE_VERSION_PATCH);
}
