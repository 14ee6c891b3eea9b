/*
 * Seeds from a std::random_device that lives only for the call.
 */
#include "miner/random_seed.hpp"

namespace zelvo::miner {

std::mt19937_64 seeded_generator() {
    std::random_device device;
    return generator_seeded_from(device);
}

}  // namespace zelvo::miner
