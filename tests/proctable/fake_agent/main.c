/* Waits until a signal ends it; its name and arguments are what matter. */
#include <unistd.h>

int main(void) {
  for (;;) pause();
}
