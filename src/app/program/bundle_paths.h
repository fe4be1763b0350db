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

// The bundle's Info values ("CFBundleVersion", "SUFeedURL", ...) from the
// Info property list, "Info.plist" in the resources folder.  A missing
// file or key reads as absent (false); text values only for the text
// reader, integer or text values for the number reader.
bool BundleInfoString(const char* key, std::string* value);
bool BundleInfoInteger(const char* key, long long* value);
// Reads the Info values from path from now on (empty: the resources'
// Info.plist again); for a program started from another bundle.
void SetBundleInfoPath(const std::string& path);

#endif  // APP_BUNDLE_PATHS_H
