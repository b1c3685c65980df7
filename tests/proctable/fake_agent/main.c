/* Stands in for an agent's own executable: says it is up, then waits until
   a signal ends it. Its name and arguments are what the tests look at. */
#include <unistd.h>

int main(void) {
  static const char ready[] = "fake-agent up\n";
  if (write(1, ready, sizeof ready - 1) < 0) return 1;
  for (;;) pause();
}
