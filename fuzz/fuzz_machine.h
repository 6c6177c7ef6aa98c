// Machines for the fuzz targets: a temporary folder of the target's own (removed when the
// process ends) and standard machines in it. A failure ends the run at once: without its
// machine a target would only test its own set-up.
#pragma once
#include <string>

#include "winapi/machine.h"

namespace fuzz_machine {

// Makes a machine of the options in the target's folder below subfolder, makes it the
// process's machine and answers its prefix.
std::string MakeMachine(const char* subfolder, const winapi::MachineOptions& options = {});

}  // namespace fuzz_machine
