/*
 * Runs the metadata dialog and the pick-list editor it opens, both as modal loops. The metadata
 * dialog puts a pop-up in place of a combo box when the matching list has entries and leaves the
 * edit text when it is empty. OK checks the texts, stores them in the settings and ends the loop;
 * the two Edit buttons run the editor in a nested loop and then rebuild the pop-ups. The open
 * windows, pop-ups and list are kept in globals, which are set when a dialog opens and cleared
 * once its window is disposed of.
 */
#include "app/windows/metadata_dialogs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/program/bundle_paths.h"
#include "app/windows/main_nib.h"
#include "app/menus/menu_model.h"
#include "app/windows/modal_dialogs.h"
#include "base/dialog_controls.h"
#include "base/log.h"
#include "base/settings.h"
#include "control/encoder_restart.h"
#include "control/preset_groups.h"
#include "control/preset_services.h"
#include "control/stream_metadata.h"

// Set while the metadata dialog is open. When it is null the pop-up setup does nothing and the
// consistency check passes.
WindowRef MetaWindow = nullptr;
// How the last metadata dialog ended: 1 after the values were stored, 0 otherwise.
int MetaResult = 0;
// The two menus are made on first use and kept when the dialog closes; later setups empty and
// refill them.
MenuRef conMenuRef = nullptr;
MenuRef netMenuRef = nullptr;
ControlRef conPopupRef = nullptr;
ControlRef netPopupRef[3] = {};
// These flags tell where a value lives: nonzero means in the pop-up, zero in the edit text.
// Reading, checking and storing all follow them, so they must change together with the pop-ups.
int conPopupActive = 0;
int netPopupActive = 0;
WindowRef MetaLstWindow = nullptr;
ControlRef theList = nullptr;

namespace {

constexpr size_t kFieldText = 192;  // 191 characters and a zero
// A pop-up takes the same id as the combo box it covers; the signature tells the two apart.
constexpr uint32_t kPopupSignature = 0x706F7075;  // 'popu': pop-ups made in place of combo boxes
constexpr int32_t kConnectivityItem = 703;
constexpr int32_t kNetworkItems[3] = {707, 708, 709};
constexpr HostRect kConnectionRect = {125, 47, 147, 228};
constexpr HostRect kNetworkRects[3] = {{228, -19, 250, 218}, {256, -19, 278, 218}, {284, -19, 306, 218}};

// The list the editor shows: entry indexes in display order (sorted by
// text, with case), and their texts.
std::string ActiveName;
std::vector<std::string> ListEntries;
// Row r shows ListEntries[displayOrder[r]], while ListEntries keeps the stored order. A selected
// row must therefore go through displayOrder before it can name an entry.
std::vector<int> displayOrder;

std::string FieldText(WindowRef window, int32_t id) {
  char text[kFieldText];
  return GetWndString(window, id, text, sizeof text);
}

// The entry a pick-list pop-up shows: value 1 is the blank item.
std::string ChosenEntry(ControlRef popup, const char* list) {
  // Value 2 is entry 0, so value 5 reads entry 3. A missing pop-up or the blank item gives an
  // empty text.
  if (!popup || popup->value < 2) return "";
  return GetMetaEntry(list, popup->value - 2);
}

// Fills menu and the pop-up from list, preselecting the entry equal to
// current (value = index + 2), else the blank item.
void FillPopup(MenuRef menu, ControlRef popup, const char* list, int n, const std::string& current) {
  popup->popup.items.clear();
  popup->popup.items.push_back(HostMenuItem{"   "});
  popup->value = 1;
  for (int i = 0; i < n; i++) {
    const std::string entry = GetMetaEntry(list, i);
    popup->popup.items.push_back(HostMenuItem{entry});
    // The test for value 1 makes the first of several equal entries win. With three entries and a
    // match at index 1, the value becomes 3 and the maximum 4.
    if (popup->value == 1 && !current.empty() && entry == current) popup->value = static_cast<int16_t>(i + 2);
  }
  popup->minimum = 1;
  popup->maximum = static_cast<int16_t>(n + 1);
  popup->popup.id = menu ? menu->id : 0;
  if (menu) {
    menu_model::CleanUpMenu(menu, 0);
    for (const HostMenuItem& item : popup->popup.items) menu_model::MyAppendMenu(menu, 0, 0, item.text.c_str());
  }
}

// The combo box is hidden, not removed, so that RemovePopup can show it again.
ControlRef MakePopup(WindowRef window, int32_t comboId, HostRect bounds) {
  if (ControlRef combo = GetRefByID(window, comboId)) combo->visible = false;
  ControlRef popup = window->AddControl(kPopupSignature, comboId);
  popup->kind = ControlKind::kPopup;
  popup->title.clear();
  popup->bounds = bounds;
  popup->visible = true;
  return popup;
}

// Takes the address of the global pointer so that it can clear it: a second call then returns at
// once and no pointer to a removed control remains.
void RemovePopup(WindowRef window, ControlRef* popup, int32_t comboId) {
  if (!*popup) return;
  window->RemoveControl(kPopupSignature, comboId);
  *popup = nullptr;
  if (ControlRef combo = GetRefByID(window, comboId)) combo->visible = true;
}

// Call this after the choices have been read, because ChosenEntry gives an empty text for a
// cleared pop-up.
void RemovePopups(WindowRef window) {
  if (conPopupActive) RemovePopup(window, &conPopupRef, kConnectivityItem);
  if (netPopupActive)
    for (int k = 0; k < 3; k++) RemovePopup(window, &netPopupRef[k], kNetworkItems[k]);
  conPopupActive = netPopupActive = 0;
}

std::string StoredValue(const char* key) {
  char text[512];
  return GetProfStr(key, text, "");
}

// Reads and stores the values while the pop-ups still exist, then removes them, and ends the loop
// last. MetaDialogHit calls it after CheckMetaConsistent has passed.
void ConfirmMetadata(WindowRef window) {
  auto store = [&](const char* key, const std::string& value) {
    SetProfStr(key, TrimmedText(value).c_str());
  };
  store("Meta_Slug", FieldText(window, 701));
  store("Meta_Location", FieldText(window, 702));
  store("Meta_Connectivity",
        conPopupActive ? ChosenEntry(conPopupRef, "Connection") : FieldText(window, kConnectivityItem));
  store("Meta_Reporter", FieldText(window, 705));
  store("Meta_Producer", FieldText(window, 706));
  for (int k = 0; k < 3; k++) {
    const std::string key = "Meta_Network" + std::to_string(k + 1);
    store(key.c_str(), netPopupActive ? ChosenEntry(netPopupRef[k], "Network") : FieldText(window, kNetworkItems[k]));
  }
  store("Meta_DRM", FieldText(window, 712));
  store("Meta_DecViaGateway", FieldText(window, 720));
  RemovePopups(window);
  UpdateMetaExpired();
  TransmitMetadataGPS = GetWndInt(window, 710) != 0 ? 1 : 0;
  SetProfInt("TransmitMetadataGPS", TransmitMetadataGPS);
  TransmitMetadata = GetWndInt(window, 700) != 0 ? 1 : 0;
  SetProfInt("TransmitMetadata", TransmitMetadata);
  MetaResult = 1;
  HostQuitModalLoop(window);
}

// Returns true for the ids it handles. A failed check on OK leaves the loop running, so the
// operator can correct the fields.
bool MetaDialogHit(WindowRef window, int32_t id) {
  switch (id) {
    case 1:
      if (CheckMetaConsistent()) ConfirmMetadata(window);
      return true;
    case 2:
      // Nothing from the fields is stored. Changes already made to the pick lists through 704 or
      // 711 are not undone here.
      MetaResult = 0;
      RemovePopups(window);
      HostQuitModalLoop(window);
      return true;
    case 704:
      // The editor's loop has ended when this returns, so the setup that follows sees the changed
      // list and may switch between pop-up and edit text.
      MacEditMetaListDlg("Connection");
      SetupComboConnections();
      return true;
    case 711:
      MacEditMetaListDlg("Network");
      SetupComboNetworks();
      return true;
    case 12:
      if (GetWndInt(window, 12)) {
        EnableItem(window, 10);
        EnableItem(window, 11);
      } else {
        DisableItem(window, 10);
        DisableItem(window, 11);
      }
      return true;
    default:
      return false;
  }
}

// ---- the pick-list editor ----

void FillList() {
  const int n = GetMetaNumEntries(ActiveName.c_str());
  ListEntries.clear();
  displayOrder.clear();
  for (int i = 0; i < n; i++) {
    ListEntries.push_back(GetMetaEntry(ActiveName.c_str(), i));
    displayOrder.push_back(i);
  }
  // The order is by byte value, so capitals come before small letters: "b", "A", "a" gives the
  // order 1, 2, 0. Being stable, the sort keeps equal texts in stored order.
  std::stable_sort(displayOrder.begin(), displayOrder.end(),
                   [](int a, int b) { return strcmp(ListEntries[a].c_str(), ListEntries[b].c_str()) < 0; });
  if (!theList) return;
  theList->rowCount = n;
  // The old selection refers to rows of the previous order and would mark other entries now.
  theList->selectedRows.clear();
  // The callback captures nothing and reads the current vectors on each call. The range check
  // gives an empty text for rows beyond them, as after the editor has cleared them.
  theList->rowData = [](int row, int /*column*/) {
    if (row < 0 || row >= static_cast<int>(displayOrder.size())) return std::string();
    return ListEntries[displayOrder[row]];
  };
}

bool MetaListHit(WindowRef window, int32_t id) {
  // Points into ActiveName, so it holds as long as that string is not changed.
  const char* list = ActiveName.c_str();
  if (id == 10) {
    const std::string text = FieldText(window, 12);
    // A refused text is logged by the store; this line is for a full list.
    if (!text.empty() && !AddMetaEntry(list, text.c_str()) && GetMetaNumEntries(list) >= kMetaListMax)
      PrintLogEcho("Metadata list \"%s\" holds %d entries, \"%s\" not added\n", list, kMetaListMax, text.c_str());
    // Runs whether or not the text was added, and the field is emptied in both cases.
    FillList();
    SetWndString(window, 12, "");
    return true;
  }
  if (id == 11) {
    // Marks by entry index, not by row, because the rewrite below goes through the entries in
    // stored order.
    std::vector<bool> selected(ListEntries.size(), false);
    if (theList)
      for (int row : theList->selectedRows)
        if (row >= 0 && row < static_cast<int>(displayOrder.size())) selected[displayOrder[row]] = true;
    int kept = 0;
    for (size_t i = 0; i < ListEntries.size(); i++) {
      if (selected[i]) continue;
      // Closes the gaps by writing the kept entries to the front: A, B, C, D with B selected
      // writes A, C, D to 0, 1, 2 and sets the count to 3. The texts come from ListEntries, so
      // overwriting the store does not disturb the loop.
      SetMetaEntry(list, kept++, ListEntries[i].c_str());
    }
    SetMetaNumEntries(list, kept);
    FillList();
    return true;
  }
  if (id == 1) {
    HostQuitModalLoop(window);
    return true;
  }
  return false;
}

}  // namespace

// Needs MetaWindow to be set. It may be called repeatedly while the dialog is open, as it first
// takes away the pop-up of the previous call.
void SetupComboConnections() {
  if (!MetaWindow) return;
  if (!conMenuRef) {
    conMenuRef = menu_model::MyCreateSubMenu(conMenuID, "con");
    HostInsertSubmenu(conMenuRef);
  } else {
    menu_model::CleanUpMenu(conMenuRef, 0);
  }
  const int n = GetMetaNumEntries("Connection");
  if (conPopupActive) RemovePopup(MetaWindow, &conPopupRef, kConnectivityItem);
  conPopupActive = 0;
  // With no entries to choose from, the combo box stays visible as an edit text, and its old
  // choices are dropped.
  if (n == 0) {
    if (ControlRef combo = GetRefByID(MetaWindow, kConnectivityItem)) combo->popup.items.clear();
    return;
  }
  conPopupActive = 1;
  conPopupRef = MakePopup(MetaWindow, kConnectivityItem, kConnectionRect);
  FillPopup(conMenuRef, conPopupRef, "Connection", n, StoredValue("Meta_Connectivity"));
}

// The three network fields share one list and one menu, but each preselects from its own key,
// Meta_Network1 to Meta_Network3.
void SetupComboNetworks() {
  if (!MetaWindow) return;
  if (!netMenuRef) {
    netMenuRef = menu_model::MyCreateSubMenu(netMenuID, "net");
    HostInsertSubmenu(netMenuRef);
  } else {
    menu_model::CleanUpMenu(netMenuRef, 0);
  }
  const int n = GetMetaNumEntries("Network");
  if (netPopupActive)
    for (int k = 0; k < 3; k++) RemovePopup(MetaWindow, &netPopupRef[k], kNetworkItems[k]);
  netPopupActive = 0;
  if (n == 0) {
    for (int32_t id : kNetworkItems)
      if (ControlRef combo = GetRefByID(MetaWindow, id)) combo->popup.items.clear();
    return;
  }
  netPopupActive = 1;
  for (int k = 0; k < 3; k++) {
    netPopupRef[k] = MakePopup(MetaWindow, kNetworkItems[k], kNetworkRects[k]);
    const std::string key = "Meta_Network" + std::to_string(k + 1);
    // The menu is filled once, from the first pop-up.
    FillPopup(k == 0 ? netMenuRef : nullptr, netPopupRef[k], "Network", n, StoredValue(key.c_str()));
  }
}

// Returns 1 when the dialog may close. Otherwise it shows the message and returns 0. Each text
// comes from the same place ConfirmMetadata would store it from, so what is checked is what is
// saved.
int CheckMetaConsistent() {
  if (!MetaWindow) return 1;
  std::array<std::string, meta_count> texts;
  for (int i = 0; i < meta_count; i++) {
    const int32_t item = kMetaFields[i].item;
    if (item == kConnectivityItem && conPopupActive) {
      texts[i] = ChosenEntry(conPopupRef, "Connection");
    } else if (netPopupActive && item >= kNetworkItems[0] && item <= kNetworkItems[2]) {
      // Relies on the network ids being consecutive: item 708 minus 707 gives pop-up 1.
      texts[i] = ChosenEntry(netPopupRef[item - kNetworkItems[0]], "Network");
    } else {
      texts[i] = FieldText(MetaWindow, item);
    }
  }
  // Takes the check box as it stands in the window, not the stored TransmitMetadata, which changes
  // later on confirmation.
  const std::string message = MetaRequiredMessage(texts, GetWndInt(MetaWindow, 700) != 0);
  if (message.empty()) return 1;
  MacMakeErrorDialog3(message.c_str());
  return 0;
}

// Returns 1 when the dialog was shown, even if it was cancelled; MetaResult tells whether the
// values were stored.
int MacEditMetadataDlg() {
  WindowRef window = nullptr;
  if (CreateMainNibWindow("MetaDialog", &window) != 0 || !window) {
    PrintLogEcho("The metadata dialog cannot be shown\n");
    return 0;
  }
  // Must be set before the two setup calls below, which return at once without it.
  MetaWindow = window;
  conPopupActive = netPopupActive = 0;
  conPopupRef = nullptr;
  for (ControlRef& popup : netPopupRef) popup = nullptr;
  SetWndInt(window, 700, TransmitMetadata);
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
    CHECK_META_FLAG(window, kMetaFields[i].flagKey, kMetaFields[i].valueKey, kMetaFields[i].item);
  SetWndInt(window, 710, TransmitMetadataGPS);
  SetupComboNetworks();
  SetupComboConnections();
  window->onHit = [window](int32_t id) { return MetaDialogHit(window, id); };
  HostShowWindow(window);
  window->focus = 701;
  // Cleared before the loop, so that any ending other than a confirmed OK reads as cancelled.
  MetaResult = 0;
  HostRunModalLoop(window);
  HostDisposeWindow(window);
  MetaWindow = nullptr;
  // The pop-ups belonged to the disposed window, so their pointers and flags are cleared with it.
  conPopupRef = nullptr;
  for (ControlRef& popup : netPopupRef) popup = nullptr;
  conPopupActive = netPopupActive = 0;
  return 1;
}

// Puts back the value found before, so an encoder the user had already stopped still counts as
// stopped afterwards.
int EditMetadataDlg() {
  // The supervisor takes the encoder as stopped by the user meanwhile: no
  // recovery of a stopped capture while the dialog is open.
  const int before = EncoderStopped.exchange(1);
  const int result = MacEditMetadataDlg();
  EncoderStopped.store(before);
  return result;
}

// Returns 1 when the editor was shown and 0 for a null name or a window that could not be made. A
// null name is caught before any window is created.
int MacEditMetaListDlg(const char* name) {
  WindowRef window = nullptr;
  if (!name || CreateMainNibWindow("EditMetaList", &window) != 0 || !window) {
    PrintLogEcho("The metadata list editor cannot be shown\n");
    return 0;
  }
  MetaLstWindow = window;
  ActiveName = name;
  // Must be found before FillList, which without it loads the entries but gives the control no
  // rows.
  theList = GetRefByID(window, 532);
  FillList();
  SetWndString(window, 600, name);
  SetWndString(window, 12, "");
  window->onHit = [window](int32_t id) { return MetaListHit(window, id); };
  HostShowWindow(window);
  HostRunModalLoop(window);
  HostDisposeWindow(window);
  MetaLstWindow = nullptr;
  theList = nullptr;
  ListEntries.clear();
  displayOrder.clear();
  return 1;
}

int MetaEditList(const char* name) { return MacEditMetaListDlg(name); }

