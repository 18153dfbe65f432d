// version.cpp — the version of the library as built, for programs to
// compare with the XM_PLAYER_VERSION of the header they were compiled with.
#include "xm_player.h"

extern "C" int32_t xm_version(void) { return XM_PLAYER_VERSION; }
