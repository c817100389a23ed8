// The main window's options as the configuration gives them.
#pragma once

#include "config/configbase.h"
#include "host/windowoptions.h"

WindowOptions MainWindowOptions(const ConfigBase& config);
