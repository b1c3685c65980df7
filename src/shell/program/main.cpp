// The desktop program's entry: everything happens in run_app.

#include "shell/program/run_app.hpp"

int main(int argc, char** argv) {
  return corvella::shell::run_app(argc, argv);
}
