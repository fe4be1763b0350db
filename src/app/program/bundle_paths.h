// Where the application's resources are.  Inside an application bundle
// (".app/Contents/MacOS/" in the executable's path) they are in
// ".app/Contents/Resources/"; otherwise in the folder "resources" beside the
// executable, or, for an installed program, in "../share/kelvarine-encoder/"
// beside its folder ("resources" beside the executable when neither exists).
#ifndef APP_BUNDLE_PATHS_H
#define APP_BUNDLE_PATHS_H

#include <cstddef>
#include <string>

// The resources folder of executable (an absolute path), with a final "/".
std::string ResourcesFolderFor(const std::string& executable);
// The running executable's absolute real path (from /proc/self/exe); empty
// when it cannot be read.
std::string ExecutablePath();

// The path of name inside the running program's resources folder.
std::string GetPathOSX(const std::string& name);
// GetPathOSX(name) into buffer: at most length - 1 bytes and a zero.
// Returns buffer.
char* C_GetPathOSX(const char* name, char* buffer, size_t length);
// GetPathOSX(name + "." + extension) in a buffer that the calling thread's
// next call overwrites; writes "OSX File is located at %s\n" to stderr.
const char* GetPatOSX(const char* name, const char* extension);

#endif  // APP_BUNDLE_PATHS_H
