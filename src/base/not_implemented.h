// Stand-ins of kernels and set-up hooks that are not written yet report
// themselves through this helper: the first call of each name logs
// "<name>: not implemented", later calls stay quiet.
#ifndef BASE_NOT_IMPLEMENTED_H
#define BASE_NOT_IMPLEMENTED_H

// Logs "<name>: not implemented" the first time it is called with that
// name. Safe from any thread; name must be a non-null text.
void LogNotImplemented(const char* name);

#endif  // BASE_NOT_IMPLEMENTED_H
