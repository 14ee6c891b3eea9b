// The plug-in's command-line options, appended to the miner's definition.
#pragma once

#include "zelvo/command.hpp"

namespace zelvo::opencl::cli {

// Option ids (the same as the long names).
inline constexpr const char* kPlatform = "opencl-platform";
inline constexpr const char* kDevice = "opencl-device";
inline constexpr const char* kWorkload = "opencl-workload";
inline constexpr const char* kWorkloadAbsolute = "opencl-workload-absolute";
inline constexpr const char* kEnable = "opencl-enable";
inline constexpr const char* kAmdDisable = "opencl-amd-disable";
inline constexpr const char* kExperimentalAmd = "experimental-amd";
inline constexpr const char* kNonceGen = "opencl-nonce-gen";

// Appends the eight options, in this order: platform, device, workload,
// workload-absolute, enable, amd-disable, experimental-amd, nonce-gen.
void add_options(CommandDefinition& definition);

}  // namespace zelvo::opencl::cli
