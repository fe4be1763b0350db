// Dialog-control helpers: every control is found by its window and numeric
// id (first with signature 0, then with the command signature 'cmd ') and
// read or written as text, as a small integer, or enabled and disabled.
// When the control is not found the setters change nothing and the getters
// give 0 or an empty text.
#ifndef BASE_DIALOG_CONTROLS_H
#define BASE_DIALOG_CONTROLS_H

#include <cstddef>
#include <cstdint>

#include "host/control_registry.h"

ControlRef GetRefByID(WindowRef window, int32_t id);
void EnableItem(WindowRef window, int32_t id);
void DisableItem(WindowRef window, int32_t id);

// Sets the edit text; a text that is not well-formed UTF-8 leaves the
// control unchanged.  Returns the control, or null when not found.
ControlRef SetWndString(WindowRef window, int32_t id, const char* text);
// Copies the non-zero bytes of the first 192 bytes of the edit text, at most
// 191 and never more than size - 1, then a terminating zero.  Neither cut
// splits a UTF-8 character (one that does not fit is left out whole).
// Returns buffer.
char* GetWndString(WindowRef window, int32_t id, char* buffer, size_t size);
// Sets the title.  Returns the control, or null when not found.
ControlRef SetWndText(WindowRef window, int32_t id, const char* text);
// Copies the title (at most 191 bytes and never more than size - 1) and a
// terminating zero.  Returns buffer.
char* GetWndText(WindowRef window, int32_t id, char* buffer, size_t size);
// Sets the control's value to the low 16 bits of value (signed).
ControlRef SetWndInt(WindowRef window, int32_t id, int32_t value);
int GetWndInt(WindowRef window, int32_t id);

// The longest text a menu item holds.
constexpr size_t kMenuItemTextMax = 254;

// Writes the length-prefixed item text of text (null: empty) into buffer:
// one length byte, at most 254 characters (and never more than size - 2),
// then a zero byte.  "/" becomes "\", "(" becomes "[" and ")" becomes "]",
// which the host menus would read as metacharacters.  Returns the length.
size_t MyCStringToPascal(const char* text, unsigned char* buffer, size_t size);

// Cuts text at its first newline or carriage return.  Returns text.
char* FixStrSingle(char* text);

#endif  // BASE_DIALOG_CONTROLS_H
