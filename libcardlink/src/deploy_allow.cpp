// The bank-host allow-list: the key bankHostAllow of the deployment's
// settings file (comma-separated IPv4 addresses, empty by default).
#include "deploy_allow.h"

#include "cardlink/flog.h"
#include "platform/deploy.h"

std::string sa_deploy_allow_list()
{
    const auto values = Platform_DeploySettings({{"bankHostAllow", ""}},
                                                [](const std::string& line) { outlog(0, "%s", line.c_str()); });
    return values.at("bankHostAllow");
}
