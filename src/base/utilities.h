// Small string, encoding and task utilities.
#ifndef BASE_UTILITIES_H
#define BASE_UTILITIES_H

#include <pthread.h>

// Starts routine(argument) on a detached POSIX thread.  Returns the result
// of pthread_create (0 on success); the identifier goes to *thread.
int pthread_create_detached(pthread_t* thread, void* (*routine)(void*), void* argument);

// 1 when text begins with an XML declaration of version 1 (its first 16
// bytes are those of "<?xml version=\"1"), else 0.  A shorter text or a null
// pointer gives 0 without reading past its end.
int testXML(const char* text);

#endif  // BASE_UTILITIES_H
