// Small string, encoding and task utilities.
#ifndef BASE_UTILITIES_H
#define BASE_UTILITIES_H

#include <pthread.h>

// Starts routine(argument) on a detached POSIX thread.  Returns the result
// of pthread_create (0 on success); the identifier goes to *thread.
int pthread_create_detached(pthread_t* thread, void* (*routine)(void*), void* argument);

#endif  // BASE_UTILITIES_H
