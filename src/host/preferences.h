// The application's preferences domain: a stand-in for the CoreFoundation
// preferences calls (CFPreferencesCopyAppValue, CFPreferencesSetAppValue,
// CFPreferencesAppSynchronize) with text values only.
//
// The domain is one XML property-list file per domain in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), named
// "<domain>.plist".  It is read once, on first use, and kept in memory, so
// reads never touch the disk (a read that fails, as with descriptors used
// up, is tried again at the next call).  Synchronize writes this process's
// changes into the file as it stands then, so processes sharing the domain
// keep each other's keys.  All calls are safe from any thread.
#ifndef HOST_PREFERENCES_H
#define HOST_PREFERENCES_H

#include <string>
#include <vector>

// The domain of this application.
constexpr const char* kApplicationPreferencesDomain = "com.kelvarine.encoder";

// Copies the value of key into *value; false when the domain has no text
// value for key.
bool CFPreferencesCopyAppValue(const char* key, std::string* value);

// Sets key to value in memory (a null value removes the key); written to
// the file by the next CFPreferencesAppSynchronize.
void CFPreferencesSetAppValue(const char* key, const char* value);

// Stores value for key only if the file has no value for it by the next
// write (a default written back must not replace a setting another process
// made).  False, and nothing noted, while the domain could not be read.
bool CFPreferencesStoreAppDefault(const char* key, const char* value);

// Writes this process's changes to the domain's file (only when something
// changed).  False on
// failure, with the reason in *problem when problem is not null.
bool CFPreferencesAppSynchronize(std::string* problem = nullptr);

// The file that holds the domain (folder resolved from the environment
// the first time the domain is used).
std::string PreferencesFilePath();

// Hands over, once, the texts of the problems met while loading the domain
// (a damaged file that was kept as *.bad, a value of a kind no setting can
// hold); false when there is nothing to report.  The preferences layer
// cannot log by itself.
bool TakePreferencesLoadProblems(std::vector<std::string>* problems);

// The home folder of user, or of the current user for an empty name ($HOME,
// else the password database); false when it cannot be found.
bool UserHomeFolder(const std::string& user, std::string* home);

// Forgets the loaded domain and its folder, so that the next call reads the
// environment and the file again.  For start-up and tests.
void ResetPreferencesDomain();

#endif  // HOST_PREFERENCES_H
