// No console mode holds up the output on these systems.
#include "app/console.hpp"

namespace zelvo::app {

void protect_console() {}

}  // namespace zelvo::app
