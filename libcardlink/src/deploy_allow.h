#pragma once
#include <string>

// The value of bankHostAllow in /Varno/deploy.conf ("" when unset).
std::string sa_deploy_allow_list();
