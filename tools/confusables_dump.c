// Prints the confusable skeleton (UTS #39, as ICU's spoof checker holds it)
// of every code point whose skeleton is not the code point itself, one line
// each: the code point, then the skeleton's code points, in hexadecimal.
// The first line is ICU's Unicode version. Run by tools/gen_confusables.mjs.
#include <stdio.h>
#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

int main(void) {
  UErrorCode status = U_ZERO_ERROR;
  USpoofChecker* sc = uspoof_open(&status);
  if (U_FAILURE(status)) return 1;
  uspoof_setChecks(sc, USPOOF_CONFUSABLE, &status);
  UVersionInfo v;
  u_getUnicodeVersion(v);
  printf("%d.%d.%d\n", v[0], v[1], v[2]);
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    UChar in[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, c);
    UChar out[64];
    status = U_ZERO_ERROR;
    const int32_t len = uspoof_getSkeleton(sc, 0, in, n, out, 64, &status);
    if (U_FAILURE(status)) return 2;
    if (len == n && out[0] == in[0] && (n == 1 || out[1] == in[1])) continue;
    printf("%X", (unsigned)c);
    for (int32_t i = 0; i < len;) {
      UChar32 o;
      U16_NEXT(out, i, len, o);
      printf(" %X", (unsigned)o);
    }
    printf("\n");
  }
  uspoof_close(sc);
  return 0;
}
