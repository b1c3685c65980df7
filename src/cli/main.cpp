/*
 * Hands the arguments to cli_main, which ends the process itself.
 */
#include "cli/cli_main.hpp"

int main(int argc, char** argv) {
  return corvella::cli::cli_main(argc, argv);
}
