/*
 * Passes the command line to runKelvane, whose result becomes the exit status.
 */
#include "frontend/run_driver.h"

int main(int argc, char** argv) {
    return kelvane::runKelvane(argc, argv);
}
