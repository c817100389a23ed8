// The configuration moved to the configuration library that clean-cli
// shares; this name keeps the program's older includes working.
#pragma once

#include "config/i18nconfig.h"
