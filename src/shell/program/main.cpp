// The desktop program's entry: everything happens in run_app, which also
// starts the program again in this process when a restart was asked for.

#include "shell/program/run_app.hpp"

int main(int argc, char** argv) {
  return corvella::shell::run_app(argc, argv);
}
