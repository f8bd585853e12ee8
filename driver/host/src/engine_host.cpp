/*
 * Starts and stops the hosted engine. Each Start resets the kernel layer, builds a new machine or
 * opens a kept one, and hands it to EngineBoot::Boot; only a host whose boot succeeded is moved
 * into `out`. Stop and the destructor both go through TearDown, which does its work once, so Stop
 * can take the leak report after teardown and before the destructor's final reset of the layer.
 */
#include "vh/enginehost/engine_host.h"

#include <utility>

#include "hostkernel/test_hooks.h"

namespace vh::enginehost {

NTSTATUS EngineHost::Start(const storage::MachineOptions& options,
                           std::unique_ptr<EngineHost>* out) {
  hk::ResetKernel();
  std::unique_ptr<EngineHost> host(new EngineHost);
  NTSTATUS status = storage::InstalledMachine::Build(options, &host->machine_);
  if (NT_SUCCESS(status)) status = host->boot_.Boot(*host->machine_);
  // On failure `out` is left as it was; the local host is destroyed here, and its TearDown passes
  // the partly built machine (or none) to the boot's teardown.
  if (!NT_SUCCESS(status)) return status;  // the destructor gives back what was taken
  *out = std::move(host);
  return STATUS_SUCCESS;
}

NTSTATUS EngineHost::Start(std::unique_ptr<EngineHost>* out) {
  return Start(storage::MachineOptions{}, out);
}

NTSTATUS EngineHost::StartKept(const std::string& folder, bool create,
                               std::unique_ptr<EngineHost>* out, std::string* why) {
  hk::ResetKernel();
  std::unique_ptr<EngineHost> host(new EngineHost);
  // Default options, the same as the argument-less Start, for both creating and reopening the kept
  // machine.
  const storage::MachineOptions options;
  NTSTATUS status =
      create ? storage::InstalledMachine::Keep(folder, options, &host->machine_, why)
             : storage::InstalledMachine::OpenKept(folder, options, &host->machine_, why);
  if (!NT_SUCCESS(status)) return status;
  status = host->boot_.Boot(*host->machine_);
  if (!NT_SUCCESS(status)) {
    *why = "the engine did not boot on the kept machine";
    return status;
  }
  *out = std::move(host);
  return STATUS_SUCCESS;
}

hk::UserIoResult EngineHost::Control(ULONG code, const void* in, ULONG inLen, void* out,
                                     ULONG outLen, std::u16string_view device) {
  return hk::UserDeviceIoControl(device, code, in, inLen, out, outLen);
}

NTSTATUS EngineHost::ReadHeaderOnImage(EngineHeader* header) const {
  return machine_->Installed().ReadEngineSectors(0, kEngineHeaderSectors, header);
}

void EngineHost::TearDown() {
  // A second call does nothing, so a Stop followed by the destructor tears the engine down only
  // once.
  if (stopped_) return;
  stopped_ = true;
  // The volume devices are collected from machine_, so the machine must still exist here and is
  // released only afterwards.
  boot_.TearDown(machine_.get());
  machine_.reset();
}

std::string EngineHost::Stop() {
  TearDown();
  return hk::LeakReport();
}

EngineHost::~EngineHost() {
  TearDown();
  hk::ResetKernel();
}

}  // namespace vh::enginehost
