// The bank-host allow-list: the key bankHostAllow of the deployment's
// settings file (comma-separated IPv4 addresses, empty by default).
#include "deploy_allow.h"

#include "cardlink/flog.h"

#if __has_include("platform/deploy.h")
#include "platform/deploy.h"

std::string sa_deploy_allow_list()
{
    const auto values = Platform_DeploySettings({{"bankHostAllow", ""}},
                                                [](const std::string& line) { outlog(0, "%s", line.c_str()); });
    return values.at("bankHostAllow");
}

#else
// Until the platform's settings reader is in this tree: the same key=value
// lines, the last line naming the key winning.
#include "platform/root.h"

#include <fstream>

std::string sa_deploy_allow_list()
{
    std::ifstream in(Platform_Path("/Varno/deploy.conf"));
    std::string line, value;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key == "bankHostAllow")
            value = line.substr(eq + 1);
    }
    return value;
}
#endif
