// The small tables of configDb.db beside CONFIG, served by sqlWrapper:
// IMAGE_CONFIG keeps the register's identity (UUID, ARTICLE, KKT_PLANT_NUM)
// across a configuration reset, VERSIONS the downloaded software versions
// (newest last), TIME_FS one time offset per fiscal storage number. Every
// operation runs under sqlWrapper's configMutex; the two copies chain them.
#pragma once
#include "sqlWrapper.h"
