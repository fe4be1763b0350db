#include "base/utilities.h"
#include <cstring>

int pthread_create_detached(pthread_t* thread, void* (*routine)(void*), void* argument) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(thread, &attr, routine, argument);
  pthread_attr_destroy(&attr);
  return rc;
}

int testXML(const char* text) {
  static const char kDeclarationStart[] = "<?xml version=\"1.0\" encoding";
  // strncmp stops at the text's zero byte, so a short reply is never read past.
  return text && strncmp(text, kDeclarationStart, 16) == 0 ? 1 : 0;
}
