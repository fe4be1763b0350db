// The window descriptions of the application's interface resource "main":
// the dialogs' windows with their control ids.  Registered once, on first
// use; the front end and later windows add theirs beside them.
#ifndef APP_MAIN_NIB_H
#define APP_MAIN_NIB_H

#include <string>

#include "host/control_registry.h"

constexpr const char* kMainNib = "main";

void RegisterMainNib();
// Creates window name from "main" (registering the descriptions first).
// Returns 0, or -1 when it cannot be made.
int CreateMainNibWindow(const std::string& name, WindowRef* window);

// A typed number: the leading decimal number of text (blanks, a sign,
// digits, for LeadingDecimal also a fraction), 0 without digits; integers
// saturate at the int range.
int LeadingInt(const char* text);
double LeadingDecimal(const char* text);

#endif  // APP_MAIN_NIB_H
