// The gate of the direct rewrites (SendRewriteDown): open only while every
// block it lets through is saved for good. The pause, the reset, the bitmap
// changes, a create's write watch, the switch to temporary mode and the
// filter's removal close it; only the worker opens it.
#include "direct_rewrites.h"

#include "engine.h"

void OpenDirectRewrites(PVolumeFilterExtension volume) {
  KIRQL irql;
  KeAcquireSpinLock(&volume->RewriteLock, &irql);
  volume->DirectRewritesOpen = 1;
  KeReleaseSpinLock(&volume->RewriteLock, irql);
}

void CloseDirectRewrites(PVolumeFilterExtension volume) {
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&volume->RewriteLock, &irql);
    volume->DirectRewritesOpen = 0;
    const bool idle = volume->DirectRewritesInFlight == 0;
    if (!idle) KeClearEvent(&volume->DirectRewritesDrained);
    KeReleaseSpinLock(&volume->RewriteLock, irql);
    if (idle) return;
    // PASSIVE_LEVEL; the completion of the last rewrite in flight sets it.
    KeWaitForSingleObject(&volume->DirectRewritesDrained, Executive, KernelMode, FALSE, nullptr);
  }
}
