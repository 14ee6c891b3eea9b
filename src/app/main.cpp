// zelvo_miner: a console miner for the Zelvo network.
#include <string>
#include <vector>

#include "app/startup.hpp"

int main(int argc, char** argv) { return zelvo::app::run_process(std::vector<std::string>(argv, argv + argc)); }
