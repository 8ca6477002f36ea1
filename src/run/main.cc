/*
 * Ends the process through process_exit with the status that run returns.
 */
#include "platform/process.h"
#include "run/driver.h"

int main(int argc, char** argv) { process_exit(run(argc, argv)); }
