#include "frontend/run_driver.h"

#include "base/log.h"

namespace kelvane {

int runKelvane(int /*argc*/, char** /*argv*/) {
    printOut("-------- Kelvane --------\n");
    return 0;
}

}  // namespace kelvane
