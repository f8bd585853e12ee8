// The engine lock and the worker pause handshake.
#pragma once

#include "engine.h"

// Lock and worker handshake. Lock order: EngineLock, then PauseWorker;
// resume before unlock.
void EngineLock();
// The lock if it comes within `timeout`; STATUS_TIMEOUT otherwise.
NTSTATUS EngineLockWithin(PLARGE_INTEGER timeout);
void EngineUnlock();
// Whether the calling thread holds the engine lock (any level).
bool EngineLockHeldHere();
// Parks the volume's worker between two batches (STATUS_WAIT_1 when its
// thread has ended instead) and closes the direct rewrites.
NTSTATUS PauseWorker(PVolumeFilterExtension volume);
// Lets a parked worker go on.
NTSTATUS ResumeWorker(PVolumeFilterExtension volume);

// The engine lock held and the volume's worker parked for one scope, taken
// and given back in the lock order. For changes to the header and the maps
// that the worker must not see half done.
class EngineLockedWorkerPaused {
 public:
  explicit EngineLockedWorkerPaused(PVolumeFilterExtension volume) : volume_(volume) {
    EngineLock();
    PauseWorker(volume_);
  }
  ~EngineLockedWorkerPaused() {
    ResumeWorker(volume_);
    EngineUnlock();
  }
  EngineLockedWorkerPaused(const EngineLockedWorkerPaused&) = delete;
  EngineLockedWorkerPaused& operator=(const EngineLockedWorkerPaused&) = delete;

 private:
  PVolumeFilterExtension volume_;
};
NTSTATUS GetDriverExtension(DriverExtension** extension);
// The boot reinitialisation has run (DriverExtension::BootFinished); up to
// DISPATCH_LEVEL.
bool EngineBootFinished();
