// Hooks for tests: the nation and user-interface language of the machine's
// user. Machine-wide.
#pragma once

#include <windows.h>

namespace Platform {

// GetUserGeoID(GEOCLASS_NATION) answers it (GEOID_NOT_AVAILABLE: none).
void SetUserGeoId(GEOID nation);
// GetUserDefaultUILanguage answers it.
void SetUserDefaultUILanguage(LANGID language);

}  // namespace Platform
