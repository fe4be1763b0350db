// Clearing secrets (passwords, keys, their hashes) from memory that is
// about to be released or go out of scope.
#ifndef BASE_SECURE_WIPE_H
#define BASE_SECURE_WIPE_H

#include <cstddef>

// Sets the n bytes at data to 0. A plain memset of a buffer that is not
// read again is a dead store the optimiser removes, leaving the secret on
// the stack or in the freed block; this wipe is always carried out.
void SecureWipe(void* data, size_t n);

#endif  // BASE_SECURE_WIPE_H
