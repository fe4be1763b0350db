// The one-line settings dialogs: target and maximum negotiation bitrate,
// buffer length, decoder and monitoring addresses, multicast TTL, packet
// size, key-frame distance, UDP port, negotiation duration and the stream
// encryption password.  Each reads the current value, shows it in the text
// input dialog and, on confirmation, parses the text, applies the settings
// limits and stores global and setting.  None restarts anything: the menu
// command dispatcher pauses encoding and asks for the restart afterwards.
//
// Main thread (or the dispatcher's thread); they block until the dialog
// closes and take no lock.
#ifndef APP_SETTINGS_DIALOGS_H
#define APP_SETTINGS_DIALOGS_H

#include <cstddef>

// Every dialog edits a text buffer of this size (131 characters and the
// terminating zero); a longer input is cut to it.
constexpr size_t kSettingsDialogText = 132;
// The shortest stream encryption password that derives keys.
constexpr size_t kMinCryptoPassword = 6;

// Kbit/s from a bitrate text: a trailing "k"/"K" (text of two or more
// characters) multiplies by 1024; fractions are truncated toward zero; a
// text that is not a number gives 0.  Values beyond int are clamped.
int ParseBitrateText(const char* text);
// The whole number at the start of text (0 when none), clamped to int.
int ParseIntText(const char* text);

// 1 when the operator confirmed, 0 on cancel or without a window; nothing
// is stored on 0 (what is read when the dialog opens has happened).
int SetBitrateDialog();
int SetMaxBitrateDialog();
int ChangeBufferSizeDlg();
int ChangeDecoderIPDlg(int second);
int ChangeTTLDlg();
int ChangeIPPackDlg();
int ChangeIFramesDlg();
int ChangePortDlg();
// Stores the typed address; 1 confirmed, 0 otherwise.
int ChangeMonitorIPDlg();
// Stores the typed text in "ABN_TIME"; always 0.
int ChangeAbnTimeDlg();
// Derives the stream keys from a password of six or more characters (1);
// a shorter one changes nothing, logs why and gives 0.  The password is
// neither stored nor logged.
int SetCryptoPassword();
// The prefer-quality dialog's result.
int SetPreferQDialog();

#endif  // APP_SETTINGS_DIALOGS_H
