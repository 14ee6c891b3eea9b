#include "cli/opencl_options.hpp"

#include <utility>

namespace zelvo::opencl::cli {
namespace {

// One string serves as both id and long name, so the header's constants match what the user types.
// Fields not set here keep the defaults of OptionSpec.
OptionSpec option(const char* name, std::string value_name, std::string help) {
    OptionSpec declared;
    declared.id = name;
    declared.long_name = name;
    declared.value_name = std::move(value_name);
    declared.help = std::move(help);
    return declared;
}

OptionSpec flag(const char* name, std::string help) { return option(name, "", std::move(help)); }

}  // namespace

void add_options(CommandDefinition& definition) {
    auto platform = option(kPlatform, "OPENCL_PLATFORM", "Which OpenCL platform to use (limited to one per executable)");
    platform.check = ValueCheck::u16;

    auto device = option(kDevice, "OPENCL_DEVICE", "Which OpenCL GPUs to use on a specific platform");
    device.multiple = true;
    device.check = ValueCheck::u16;

    // The bracketed default is text only: without the option the launches are sized
    // by time, at most at the ratio 512 (worker.hpp).
    auto workload =
        option(kWorkload, "OPENCL_WORKLOAD", "Ratio of nonces to GPU possible parrallel run in OpenCL [default: 512]");
    workload.multiple = true;
    // This establishes the form only: "0.5", "512" and "1e3" pass, but so do "-1", "inf" and
    // "nan", so no range is guaranteed.
    workload.check = ValueCheck::f32;

    auto nonce_gen = option(kNonceGen, "OPENCL_NONCE_GEN",
                            "The random method used to generate nonces. Options: (i) xoshiro (ii) lean");
    nonce_gen.long_help =
        "The random method used to generate nonces. Options: (i) xoshiro - each thread in GPU will have its own "
        "random state, creating a (pseudo-)independent xoshiro sequence (ii) lean - each GPU will have a single "
        "random nonce, and each GPU thread will work on nonce + thread id.";
    // Must be one of the choices below, which are compared case-sensitively: "Lean" would be
    // refused.
    nonce_gen.default_value = "lean";
    nonce_gen.check = ValueCheck::one_of;
    nonce_gen.choices = {"xoshiro", "lean"};

    auto& options = definition.options;
    options.push_back(std::move(platform));
    options.push_back(std::move(device));
    options.push_back(std::move(workload));
    options.push_back(flag(kWorkloadAbsolute,
                           "The values given by workload are not ratio, but absolute number of nonces in OpenCL "
                           "[default: false]"));
    options.push_back(flag(kEnable, "Enable opencl, and take all devices of the chosen platform"));
    options.push_back(flag(kAmdDisable, "Disables AMD mining (does not override opencl-enable)"));
    options.push_back(
        flag(kExperimentalAmd, "Uses SMID instructions in AMD. Miner will crash if instruction is not supported"));
    options.push_back(std::move(nonce_gen));
}

}  // namespace zelvo::opencl::cli
