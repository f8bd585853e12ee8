// The gate of the direct rewrites: below every unit that changes what they
// rely on (the maps, the bitmaps, the mode).
#pragma once

#include "engine.h"

// The worker has checked that the volume tracks with snapshots and its
// bitmaps loaded: rewrites of saved blocks may skip it again.
void OpenDirectRewrites(PVolumeFilterExtension volume);
// No more rewrites go down directly until the worker opens the path again,
// and every one already sent has completed. PASSIVE_LEVEL.
void CloseDirectRewrites(PVolumeFilterExtension volume);
