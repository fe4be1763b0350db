/*
 * Turns a delay, motion, bitrate and VBR request into encoder settings by looking up a row in an
 * XML preset file, then starts the stream. The host's video standard and its SD or HD state choose
 * the file, FindRow picks the row, and the Apply helpers translate its codes into stored settings,
 * some of which are mirrored into the host's globals. A row that calls for downconversion can send
 * the search round once more with the SD file. The host must be installed first; without it
 * nothing is selected.
 */
#include "transport/visual_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/settings.h"
#include "base/shell_callbacks.h"
#include "base/xml/xml_document.h"
#include "transport/transport_settings.h"

namespace {

constexpr char kHostName[] = "transport: the visual settings' host";
// Borrowed: nothing here deletes it. The helpers below use it unchecked, so a public function that
// reaches them has to test it for null first.
CVisualSettingsHost* g_host = nullptr;
const bool g_hostRegistered = RegisterShellCallback(kHostName, [] { return g_host != nullptr; });

// For the HD names, hdtv 0 picks the 1080 family and nonzero mostly the 720 one; standard 4 has a
// name in the first and falls back to auto480i in the second.
const char* FileNameFor(bool sd, int standard, int hdtv) {
  if (sd) return standard == 2 ? "auto576i" : "auto480i";
  if (hdtv == 0) {
    switch (standard) {
      case 0: return "auto1080i60";
      case 1: case 3: case 4: return "auto1080psf";
      case 2: return "auto1080i50";
      default: return "auto480i";
    }
  }
  switch (standard) {
    case 0: return "auto720p60";
    case 1: case 3: return "auto1080psf";
    case 2: return "auto720p50";
    default: return "auto480i";
  }
}

int ValueInt(XMLelement* row, const char* name) {
  char text[256];
  return std::atoi(FindXMLValue(row, name, text, sizeof text));
}

// Reads an attribute of the row, where ValueInt reads the text of a child element; in both, a
// missing one counts as 0.
int KeyInt(XMLelement* row, const char* name) {
  char text[256];
  return std::atoi(GetXMLValue(row, name, text, sizeof text));
}

struct Row {
  int bitrate = 0;
  float vbr = 0;
  int resolution = 0;
  int frameRate = 0;
  int keyFrame = 0;
  int deinterlace = 0;
  int audioCodec = 0;
  int audioChannels = 0;
  int sampleRate = 0;
  int odct = 0;
  int recycleIntra = 0;
  int preferQuality = 0;
  int preferQualityI = 0;
  int preferQualityP = 0;
};

void ReadRow(XMLelement* e, Row* row) {
  row->resolution = ValueInt(e, "Resolution");
  row->frameRate = ValueInt(e, "FrameRate");
  row->keyFrame = ValueInt(e, "KeyFrame");
  row->deinterlace = ValueInt(e, "Deinterlace");
  row->audioCodec = ValueInt(e, "AudioCodec");
  row->audioChannels = ValueInt(e, "AudioChannels");
  row->sampleRate = ValueInt(e, "SampleRate");
  row->odct = ValueInt(e, "ODCT");
  row->recycleIntra = ValueInt(e, "RecycleIntra");
  row->preferQuality = ValueInt(e, "PreferQuality");
  row->preferQualityI = ValueInt(e, "PreferQualityI");
  row->preferQualityP = ValueInt(e, "PreferQualityP");
}

// Scans the rows of the file; true when one matched.
bool FindRow(const char* fileName, int delay, int motion, int target, float vbr, Row* chosen) {
  const std::string path = g_host->ResourcePath(fileName, "xml");
  PrintLogEcho("Visual settings file: %s\n ", fileName);
  XML doc;
  if (doc.Load(path.c_str()) == 0 || doc.GetRootElement() == nullptr) return false;
  XMLelement* root = doc.GetRootElement();
  bool found = false;
  for (unsigned i = 0; i < root->GetChildrenNum(); ++i) {
    XMLelement* e = root->GetChildren()[i];
    if (e == nullptr) break;
    const int rowDelay = KeyInt(e, "delay");
    const int rowMotion = KeyInt(e, "motion");
    const int rowBitrate = KeyInt(e, "bitrate");
    char text[256];
    const float rowVbr = static_cast<float>(std::atof(FindXMLValue(e, "VBR", text, sizeof text)));
    if (rowDelay != delay || rowMotion != motion) continue;
    // A vbr of 0 switches this limit off; otherwise rows above it are out, so 1.5 rejects a row of
    // 2.0.
    if (vbr != 0 && rowVbr > vbr) continue;
    // The first match is kept whatever its bitrate, as a fallback; a later one replaces it if it
    // does not exceed the target. With target 1000, rows 500, 900, 1500 give 900, and rows 1500,
    // 2000 give 1500. The last fitting row wins, so it is the nearest one when the file lists
    // bitrates in ascending order.
    if (found && rowBitrate > target) continue;
    found = true;
    chosen->bitrate = rowBitrate;
    chosen->vbr = rowVbr;
    ReadRow(e, chosen);
  }
  return found;
}

void WriteAndMirror(const char* key, int value) {
  SetProfInt(key, value);
  g_host->MirrorGlobal(key, value);
}

void ApplyResolution(int code, int downconvert) {
  // Indexed by the file's code: 0 stores 3 and 3 stores 0. A negative code matches no branch and
  // leaves the setting as it was.
  static const int kTable[] = {3, 2, 1, 0, 4, 5};
  if (code >= 0 && code <= 5) {
    SetProfInt("resolution", kTable[code]);
  } else if (code > 5) {
    if (g_host->VideoStandardHDTV() && g_host->IsHDTV() && g_host->IsHDTVCapable() && !downconvert) {
      SetProfInt("resolution", 0);
    } else {
      PrintLogEcho("Downconvert not supported on OSX! using Single field");
      SetProfInt("resolution", 6);
    }
  }
  PrintLogEcho("Resolution: wasfound=%d is=%d video_standard_hdtv=%d isHDTV=%d downconvert=%d\n", code,
               GetProfInt("resolution", 0), g_host->VideoStandardHDTV(), g_host->IsHDTV(), downconvert);
}

// Code 1 stores 34 and code 6 stores 9; a code outside 0 to 6 keeps the previous setting.
void ApplyFrameRate(int code) {
  static const int kTable[] = {0, 34, 1, 2, 3, 4, 9};
  if (code >= 0 && code <= 6) SetProfInt("codecHalfFrameRate", kTable[code]);
}

// Codes 3 and 5 are the Lowbitrate forms of 1 and 4. The AAC codes 0 and 2 differ in AAC_full and
// do not touch Lowbitrate; an unknown code changes nothing.
void ApplyAudio(int code) {
  switch (code) {
    case 0:
      PrintLogEcho("AAC Audio is selected");
      SetProfInt("AudioCodec", 0);
      SetProfInt("AAC_full", 1);
      break;
    case 1:
    case 3:
      PrintLogEcho(code == 1 ? "GSM Audio is selected" : "GSM LB Audio is selected");
      SetProfInt("AudioCodec", 1);
      SetProfInt("SoundChannels", 1);
      SetProfInt("Lowbitrate", code == 3);
      break;
    case 2:
      PrintLogEcho("AAC LB Audio is selected");
      SetProfInt("AudioCodec", 0);
      SetProfInt("AAC_full", 0);
      break;
    case 4:
    case 5:
      PrintLogEcho("SPX Audio is selected");
      SetProfInt("AudioCodec", 2);
      SetProfInt("SoundChannels", 1);
      SetProfInt("Lowbitrate", code == 5);
      break;
    default:
      break;
  }
}

// Runs once the settings are written, and also after a failed search, when the stream starts with
// whatever is stored.
void ScheduleStart() {
  g_host->UpdateControlWindow();
  g_host->ApplyControlSettingsOnly();
  g_host->StartStream_Internal();
  g_host->RequestFastRestart();
}

}  // namespace

void SetVisualSettingsHost(CVisualSettingsHost* host) { g_host = host; }

// Writes "0" before looking, so a missing element or one without content reads as zero; dst is
// returned so that calls can sit inside atoi or atof.
char* FindXMLValue(XMLelement* element, const char* name, char* dst, size_t size) {
  std::snprintf(dst, size, "0");
  if (element == nullptr) return dst;
  XMLelement* child = element->FindElementZ(name);
  if (child != nullptr && child->GetContentsNum() > 0 && child->GetContents()[0] != nullptr)
    child->GetContents()[0]->GetValue(dst, size);
  return dst;
}

char* GetXMLValue(XMLelement* element, const char* name, char* dst, size_t size) {
  std::snprintf(dst, size, "0");
  if (element == nullptr || element->GetElementNameString() != "Preset") return dst;
  XMLVariable* variable = element->FindVariableZ(name);
  if (variable != nullptr) variable->GetValue(dst, size);
  return dst;
}

const char* GetVisualSettingsFile(int forceSD) {
  if (g_host == nullptr) return "auto480i";
  const bool sd = !g_host->IsHDTVCapable() || g_host->SDOnly() || g_host->SDSignal() || forceSD != 0;
  return FileNameFor(sd, g_host->VideoStandard(), g_host->VideoStandardHDTV());
}

// Returns 0 in every case, so the result does not tell whether a row was found. The loop runs at
// most twice, because the repeat sets forcedSD, which blocks another.
int SelectVisualSettings(int delay, int motion, int bitrate, float vbr) {
  if (g_host == nullptr) {
    ShellCallbackMissing(kHostName);
    PrintLogEcho("Visual settings: no host installed\n");
    return 0;
  }
  bool forcedSD = g_host->SDOnly() || g_host->SDSignal();
  // Requests below 64 are raised to it; this value, not the row's bitrate, later goes to the host.
  const int target = bitrate > 64 ? bitrate : 64;
  int attempt = 0;
  for (;;) {
    Row row;
    if (!FindRow(GetVisualSettingsFile(forcedSD ? 1 : 0), delay, motion, target, vbr, &row)) {
      PrintLogEcho(" Preset search ERROR !!!!! Target_Bitrate=%d, VBR=%2.2f motion=%d delay=%d\n", target,
                   static_cast<double>(vbr), motion, delay);
      break;
    }
    PrintLogEcho(" Preset search Target_Bitrate=%d, VBR=%2.2f motion=%d delay=%d\n", target,
                 static_cast<double>(vbr), motion, delay);
    PrintLogEcho("-------\n");
    PrintLogEcho("BITRATE=%d (%d) \n", row.bitrate, target);
    PrintLogEcho("VBR=%2.2f(%2.2f)\n", static_cast<double>(row.vbr), static_cast<double>(vbr));
    PrintLogEcho("Resolution=%d\n", row.resolution);
    PrintLogEcho("Frame-Rate=%d\n", row.frameRate);
    PrintLogEcho("Key Frame=%d\n", row.keyFrame);
    PrintLogEcho("Deinterlace=%d\n", row.deinterlace);
    if (TransportSettings.GetInt("abn_OverwriteAudio") != 0) {
      PrintLogEcho("Overwriting ABN AudioChannels=%d\n", 2);
      PrintLogEcho("AudioCoder=%d\n", 0);
      row.audioChannels = 2;
      row.audioCodec = 0;
    }
    PrintLogEcho("AudioCoder=%d\n", row.audioCodec);
    PrintLogEcho("AudioChannels=%d\n", row.audioChannels);
    PrintLogEcho("SampleRate=%d\n", row.sampleRate);
    PrintLogEcho("ODCT=%d\n", row.odct);
    PrintLogEcho("AdvancedProfile=%d\n", row.recycleIntra);
    PrintLogEcho("PreferQuality=%d\n", row.preferQuality);
    PrintLogEcho("PreferQualityI=%d\n", row.preferQualityI);
    PrintLogEcho("PreferQualityP=%d\n", row.preferQualityP);

    // Encoding is paused before the first setting changes; ScheduleStart starts the stream after
    // the last.
    g_host->SafePauseEncoding();
    g_host->SetTargetBitrate(target);
    g_host->SetBufferSize(vbr != 0 ? vbr : row.vbr);

    const int downconvert = (row.resolution > 199 || forcedSD || g_host->SDOnly() || g_host->SDSignal()) ? 1 : 0;
    SetProfInt("downconvert", downconvert);
    g_host->MirrorGlobal("downconvert", downconvert);
    // On a first pass without forced SD, a resolution of 203 gives downconvert 1 and repeats with
    // the SD file. If the SD row says 203 too, forcedSD lets it through and code becomes 3.
    if (!forcedSD && attempt == 0 && downconvert == 1) {
      PrintLogEcho("Forcing SD and repeating with SD");
      forcedSD = true;
      attempt = 1;
      continue;
    }

    const int code = row.resolution > 199 ? row.resolution - 200 : row.resolution;
    ApplyResolution(code, downconvert);
    ApplyFrameRate(row.frameRate);
    ApplyAudio(row.audioCodec);

    WriteAndMirror("codecMAXIFrameDistance", row.keyFrame);
    WriteAndMirror("codecEnableDeinterlace", row.deinterlace);
    SetProfInt("SoundChannels", row.audioChannels);
    SetProfInt("AudioSamplingRate", row.sampleRate);
    WriteAndMirror("codecEnableOdctF", row.odct);
    WriteAndMirror("codecRecycleIntraBlock", row.recycleIntra);
    WriteAndMirror("codecPreferQuality", row.preferQuality);
    if (row.preferQuality != 0) {
      WriteAndMirror("codecPreferQualityI", row.preferQualityI);
      WriteAndMirror("codecPreferQualityP", row.preferQualityP);
    }
    WriteAndMirror("codecAudioOnly", 0);
    g_host->UpdateVideoRes();
    g_host->SetUpNetworkMenu();
    break;
  }
  ScheduleStart();
  return 0;
}
