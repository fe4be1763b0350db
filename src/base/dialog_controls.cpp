/*
 * Reads and writes dialog controls by window and id, with GetRefByID as the single lookup behind
 * the getters, setters and enabling calls. The getters bound their output by both a fixed window
 * and the caller's buffer, and end it with a zero. Two further helpers work on plain text alone:
 * one builds length-prefixed menu texts, the other cuts a line at its end.
 */
#include "base/dialog_controls.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/text_utilities.h"

namespace {

// Texts handed back by the getters are cut here, as the host's own fixed
// 192-byte transfer buffer did.
constexpr size_t kControlTextWindow = 192;

}  // namespace

ControlRef GetRefByID(WindowRef window, int32_t id) {
  if (window == nullptr) return nullptr;
  // A control with signature 0 wins when both signatures have the same id.
  if (ControlRef control = window->FindControl(0, id)) return control;
  return window->FindControl(kHostCommandSignature, id);
}

void EnableItem(WindowRef window, int32_t id) {
  if (ControlRef control = GetRefByID(window, id)) control->enabled = true;
}

void DisableItem(WindowRef window, int32_t id) {
  if (ControlRef control = GetRefByID(window, id)) control->enabled = false;
}

// The control is returned even when the text is refused, so a non-null result does not prove that
// the text was set.
ControlRef SetWndString(WindowRef window, int32_t id, const char* text) {
  ControlRef control = GetRefByID(window, id);
  if (control != nullptr && text != nullptr && is_utf8(text)) control->editText = text;
  return control;
}

char* GetWndString(WindowRef window, int32_t id, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  size_t out = 0;
  if (ControlRef control = GetRefByID(window, id)) {
    const std::string& text = control->editText;
    // Neither the window nor the buffer cuts a character in two: the text
    // handed back stays UTF-8, which the settings store insists on.
    const size_t windowEnd = Utf8CutLength(text.data(), text.size(), kControlTextWindow);
    std::string shown;
    for (size_t i = 0; i < windowEnd; ++i) {
      if (text[i] != '\0') shown.push_back(text[i]);
    }
    // The second cut leaves room for the terminator: 192 plain ASCII bytes give 191, but with two
    // zero bytes among them all 190 others fit.
    out = Utf8CutLength(shown.data(), shown.size(), std::min(kControlTextWindow - 1, size - 1));
    std::memcpy(buffer, shown.data(), out);
  }
  buffer[out] = '\0';
  return buffer;
}

ControlRef SetWndText(WindowRef window, int32_t id, const char* text) {
  ControlRef control = GetRefByID(window, id);
  if (control != nullptr) control->title = text == nullptr ? "" : text;
  return control;
}

char* GetWndText(WindowRef window, int32_t id, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  size_t out = 0;
  if (ControlRef control = GetRefByID(window, id)) {
    out = std::min({control->title.size(), kControlTextWindow - 1, size - 1});
    std::memcpy(buffer, control->title.data(), out);
  }
  buffer[out] = '\0';
  return buffer;
}

ControlRef SetWndInt(WindowRef window, int32_t id, int32_t value) {
  ControlRef control = GetRefByID(window, id);
  // Keeps the low 16 bits as a signed number: 40000 becomes -25536.
  if (control != nullptr) control->value = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
  return control;
}

int GetWndInt(WindowRef window, int32_t id) {
  ControlRef control = GetRefByID(window, id);
  return control == nullptr ? 0 : control->value;
}

size_t MyCStringToPascal(const char* text, unsigned char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  // Handled apart because size - 2 below would wrap around for a size of 1 and lift the limit to
  // 254.
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  // Two bytes are reserved, for the length and the final zero. A size of 2 thus gives an empty
  // item, and the cap of 254 keeps the length within its one byte.
  const size_t limit = std::min(kMenuItemTextMax, size - 2);
  size_t length = 0;
  for (; text != nullptr && text[length] != '\0' && length < limit; ++length) {
    char c = text[length];
    if (c == '/') c = '\\';
    if (c == '(') c = '[';
    if (c == ')') c = ']';
    buffer[1 + length] = static_cast<unsigned char>(c);
  }
  buffer[0] = static_cast<unsigned char>(length);
  buffer[1 + length] = 0;
  return length;
}

char* FixStrSingle(char* text) {
  if (text == nullptr) return nullptr;
  // Without a line end strcspn gives the text's length, so the terminator is merely rewritten.
  text[std::strcspn(text, "\n\r")] = '\0';
  return text;
}
