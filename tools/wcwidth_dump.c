/* Prints the C library's wcwidth over every code point as runs of equal
   width, one "first last width" line each (width -1: not printable). */
#define _XOPEN_SOURCE 700
#include <locale.h>
#include <stdio.h>
#include <wchar.h>
#include <gnu/libc-version.h>

int main(void) {
  if (!setlocale(LC_CTYPE, "C.UTF-8")) {
    fprintf(stderr, "no C.UTF-8 locale\n");
    return 1;
  }
  printf("glibc %s\n", gnu_get_libc_version());
  long first = 0;
  int width = wcwidth(0);
  for (long cp = 1; cp <= 0x110000; cp++) {
    int w = cp < 0x110000 ? wcwidth((wchar_t)cp) : -2;
    if (w == width) continue;
    printf("%lx %lx %d\n", first, cp - 1, width);
    first = cp;
    width = w;
  }
  return 0;
}
