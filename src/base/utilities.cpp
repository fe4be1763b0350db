#include "base/utilities.h"

int pthread_create_detached(pthread_t* thread, void* (*routine)(void*), void* argument) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(thread, &attr, routine, argument);
  pthread_attr_destroy(&attr);
  return rc;
}
