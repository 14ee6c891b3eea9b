// OpenClPlugin and OpenClFactory: the plug-in object and one chosen device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/cl_library.hpp"
#include "worker/nonce_gen.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::opencl {

// One chosen device; plain data, copied freely between threads.
class OpenClFactory final : public plugin::WorkerFactory {
public:
    cl_platform_id platform = nullptr;
    std::uint64_t index = 0;  // position among the chosen devices, not on the platform
    cl_device_id device = nullptr;
    float workload = 512.0f;
    bool workload_absolute = false;
    bool experimental_amd = false;
    NonceGenMode nonce_gen = NonceGenMode::lean;
    bool sized_by_time = false;  // no workload given: launches sized by time

    plugin::TypeIdentity type_identity() const override;
    std::string label() const override;  // "#<index> <device name>"
    // Throws std::runtime_error with the failure text when the worker cannot be built.
    std::unique_ptr<plugin::DeviceWorker> create_worker() override;
};

// Where apply_options gets the OpenCL entry points from (the process-wide
// table; tests substitute another); null when there is no library.
using LibrarySource = const ClApi* (*)();

class OpenClPlugin final : public plugin::MinerPlugin {
public:
    explicit OpenClPlugin(LibrarySource library = &api) : library_(library) {}

    // The library's lines go to the miner's log from now on.
    void attach_log(plugin::LogLines& lines) override;
    plugin::TypeIdentity type_identity() const override;
    const char* display_name() const override { return "OpenCL Worker"; }
    bool is_enabled() const override { return enabled_; }
    std::vector<std::unique_ptr<plugin::WorkerFactory>> worker_factories() const override;
    plugin::ApplyResult apply_options(const ParsedOptions& options) override;

    const std::vector<OpenClFactory>& factories() const { return factories_; }

private:
    std::vector<OpenClFactory> factories_;
    bool enabled_ = false;
    LibrarySource library_;
};

// Failure texts a user can meet.
inline constexpr const char* kNoLibraryMessage =
    "no OpenCL library on this computer (OpenCL.dll on Windows, libOpenCL.so.1 on Linux): the graphics card's "
    "driver brings it";
inline constexpr const char* kNoPlatformMessage =
    "OpenCL finds no graphics card: its driver is missing, or has no OpenCL part";

}  // namespace zelvo::opencl
