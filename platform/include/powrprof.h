// Power information (CallNtPowerInformation, declared with the simulated
// machine's description).
#pragma once

#include <windows.h>
