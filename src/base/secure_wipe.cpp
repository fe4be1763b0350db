/*
 * Clears memory through explicit_bzero; a null pointer or zero length does nothing.
 */
#include "base/secure_wipe.h"

#include <string.h>

void SecureWipe(void* data, size_t n) {
  if (data != nullptr && n != 0) explicit_bzero(data, n);
}
