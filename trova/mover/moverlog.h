// Log lines of the folder mover; each file names itself in kMoverLogSource.
#pragma once

#include "fendrel/logger.h"

#define MOVER_INFO(...) Logger_InfoWF(kMoverLogSource, __LINE__, __VA_ARGS__)
#define MOVER_WARN(...) Logger_WarnWF(kMoverLogSource, __LINE__, __VA_ARGS__)
#define MOVER_ERROR(...) Logger_ErrorWF(kMoverLogSource, __LINE__, __VA_ARGS__)
