/*
 * Edits encoder and transport settings through one-line dialogs. A value is printed into a stack
 * buffer, Ask lets the operator change it, and the confirmed text is parsed or passed on as typed.
 * On cancel the setter is not reached, so the stored value stays. Numbers are clamped to int but
 * not checked against a setting's range here.
 */
#include "app/windows/settings_dialogs.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/windows/modal_dialogs.h"
#include "base/log.h"
#include "base/secure_wipe.h"
#include "base/settings.h"
#include "control/encoder_settings.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "transport/crypto/crypt.h"
#include "transport/single_path_sender.h"
#include "transport/transport_settings.h"

namespace {

int ClampToInt(double value) {
  // Converting NaN or an out-of-range double to int is undefined, so these cases are settled
  // before the cast. strtod does accept texts such as "nan" and "inf"; the latter ends as INT_MAX.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);  // truncates toward zero
}

// Shows text in the input dialog; the buffer keeps its text unless the
// operator confirms.
int Ask(const char* title, const char* prompt, const char* label, char (&text)[kSettingsDialogText]) {
  // The buffer comes in as an array reference, so sizeof gives all 132 bytes and not the size of a
  // pointer.
  return MacMakeInputDialog(title, prompt, label, text, sizeof text);
}

void SetNumber(char (&text)[kSettingsDialogText], int value) { snprintf(text, sizeof text, "%d", value); }

}  // namespace

int ParseBitrateText(const char* text) {
  char work[kSettingsDialogText];
  // Works on a copy because the suffix is cut off in place. A null text becomes empty and so
  // parses as 0.
  snprintf(work, sizeof work, "%s", text ? text : "");
  const size_t length = strlen(work);
  double scale = 1.0;
  // "1.5k" loses its last letter and gives 1.5 * 1024 = 1536. A lone "k" is left whole and parses
  // as 0.
  if (length >= 2 && (work[length - 1] == 'k' || work[length - 1] == 'K')) {
    work[length - 1] = '\0';
    scale = 1024.0;
  }
  return ClampToInt(strtod(work, nullptr) * scale);
}

int ParseIntText(const char* text) {
  if (!text) return 0;
  errno = 0;
  const long value = strtol(text, nullptr, 10);
  // Where long has 64 bits, "3000000000" fits it and is cut to 2147483647 here. Beyond long,
  // strtol itself stops at the nearest limit, which ends at the same int bound.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int SetBitrateDialog() {
  char text[kSettingsDialogText];
  SetNumber(text, GetTargetBitrate());
  if (!Ask("Set Target Bitrate", "Input target bitrate", "Kbps", text)) return 0;
  SetTargetBitrate(ParseBitrateText(text));
  return 1;
}

int SetMaxBitrateDialog() {
  char text[kSettingsDialogText];
  SetNumber(text, TransportSettings.GetInt("MaxBitrate"));
  if (!Ask("Set Maximum Auto-bandwidth Bitrate", "Input Maximum ABN bitrate", "Kbps", text)) return 0;
  // Stored as parsed: a negotiation under a maximum it cannot reach fails
  // and keeps the bitrate it found.
  SetProfInt("MaxBitrate", ParseBitrateText(text));
  return 1;
}

int ChangeBufferSizeDlg() {
  char text[kSettingsDialogText];
  // Two decimals are shown, so confirming an unedited 1.234 stores 1.23.
  snprintf(text, sizeof text, "%2.2f", static_cast<double>(GetBufferSize()));
  if (!Ask("Set VBR buffer size", "Input buffer size", "seconds", text)) return 0;
  // No limits here: the next GetBufferSize applies them.
  SetBufferSize(strtof(text, nullptr));
  return 1;
}

int ChangeDecoderIPDlg(int second) {
  char title[64];
  // second counts from 0 while the title counts from 1: 0 shows as "#1".
  snprintf(title, sizeof title, "Set target decoder IP, #%d", second + 1);
  char text[kSettingsDialogText];
  snprintf(text, sizeof text, "%s", GetDecoderIP(second));
  if (!Ask(title, "Type in IP address", "", text)) return 0;
  SetDecoderIP(second, text);
  return 1;
}

int ChangeTTLDlg() {
  char text[kSettingsDialogText];
  SetNumber(text, GetTTL());
  if (!Ask("Set Multicast TTL", "Input time-to-live (1..255)", "hops", text)) return 0;
  SetTTL(ParseIntText(text));
  return 1;
}

int ChangeIPPackDlg() {
  char text[kSettingsDialogText];
  SetNumber(text, GetIPPack());
  if (!Ask("Change IP packet size (16..1960)", "Packet size", "bytes", text)) return 0;
  SetIPPack(ParseIntText(text));
  return 1;
}

int ChangeIFramesDlg() {
  char text[kSettingsDialogText];
  SetNumber(text, GetIFrameDist());
  if (!Ask("Set Key Frame frequency", "Input maximum keyframe distance", "frames", text)) return 0;
  SetIFrameDist(ParseIntText(text));
  return 1;
}

int ChangePortDlg() {
  char text[kSettingsDialogText];
  SetNumber(text, GetDecoderPort());
  if (!Ask("Set UDP port number", "Input target(decoder) port", "", text)) return 0;
  SetDecoderPort(ParseIntText(text));
  return 1;
}

int ChangeMonitorIPDlg() {
  char text[kSettingsDialogText];
  snprintf(text, sizeof text, "%s", GetMonitorIP());
  if (!Ask("Set monitoring decoder IP", "Type in IP address", "", text)) return 0;
  SetMonitorIP(text);
  return 1;
}

int ChangeAbnTimeDlg() {
  char text[kSettingsDialogText];
  SetNumber(text, TransportSettings.GetInt("ABN_TIME"));
  // The text is stored as typed, without ParseIntText, and the return value does not tell
  // confirmation from cancel.
  if (Ask("Change ABN duration ", "Input bitrate test duration", "seconds", text)) SetProfStr("ABN_TIME", text);
  return 0;
}

int SetCryptoPassword() {
  // The stars only fill the field. Being four characters, they fall under the minimum of six, so
  // confirming them unedited derives no keys.
  char text[kSettingsDialogText] = "****";
  // Held until the end instead of returned early, so that cancel, a short password and key
  // creation all pass through the wipe.
  int result = 0;
  if (Ask("Set Encryption password", "Password (six or more letters)", "", text)) {
    if (strlen(text) >= kMinCryptoPassword) {
      result = CRYPT_CreateKeys(text, nullptr) ? 1 : 0;
      PrintLogEcho("Stream encryption keys derived from a new password");
    } else {
      // Only the length is told: the text itself is a secret.
      PrintLogEcho("Encryption password not changed: it needs %zu or more characters", kMinCryptoPassword);
    }
  }
  // Leave no copy of the password on the stack.
  SecureWipe(text, sizeof text);
  return result;
}

int SetPreferQDialog() { return MacMakePreferQDialog(); }
