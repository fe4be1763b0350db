/*
 * Answers short text requests from the web panel over TCP and runs the encoder commands they name.
 * InitPhpLCD builds the server from the settings and starts its one listener thread; ThreadFunc
 * polls the sockets, Serve reads a request and MessageReceived fills reply_, which goes back as
 * name=value text before the connection is closed. Fixed words are handled directly, while get::
 * and set:: requests go to PathWalk, which tries stored keys first and then walks the front
 * panel's menu tables. Requests run one after another on that thread, so a slow command delays the
 * ones behind it. ClosePhpLCD must stop the thread before the server object goes away.
 */
#include "app/panels/web_panel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/program/app_settings.h"
#include "app/program/encoder_app.h"
#include "app/panels/front_panel.h"
#include "app/windows/abn_window.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/system_layer.h"
#include "base/system_tick.h"
#include "control/bitrate_negotiation.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/numbered_presets.h"
#include "control/stream_metadata.h"
#include "control/record_file.h"
#include "control/stream_commands.h"
#include "control/web_preview.h"
#include "pipeline/audio_capture_entry.h"
#include "pipeline/capture_card_input.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "transport/bandwidth_test_client.h"
#include "transport/crypto/crypt.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"

// Loaded from the settings by InitPhpLCD. Non-zero adds log lines for incoming requests, masked by
// RedactPanelRequest, and for the steps PathWalk takes.
std::atomic<int> EnableDebugPHP{0};

// ---------------------------------------------------------------------------
// The listener.
// ---------------------------------------------------------------------------

CPHPSender::CPHPSender(int port, std::string listenAddress, std::vector<uint32_t> allowedPeers)
    : port_(port), listenAddress_(std::move(listenAddress)), allowed_(std::move(allowedPeers)) {
  // This pipe lets Stop interrupt a poll. Both ends are non-blocking, so the write in Stop cannot
  // hang. If the pipe cannot be made both ends are -1 and Start refuses to run, because the thread
  // could not be woken.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

CPHPSender::~CPHPSender() {
  // The thread polls wake_[0], so it has to be joined before the pipe ends are closed; otherwise
  // it could poll a descriptor number already reused for something else.
  Stop();
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void CPHPSender::Start() {
  // Does nothing for port 0, for a thread that is already there or without the wake pipe. Nothing
  // here sets stop_ back to 0, so a stopped object does not serve again; InitPhpLCD builds a new
  // one instead.
  if (port_ == 0 || thread_.joinable() || wake_[0] < 0) return;
  running_.store(true);
  thread_ = std::thread([this] { ThreadFunc(); });
}

void CPHPSender::Stop() {
  // The flag is set before the byte is written, so a thread woken by the byte already sees it. The
  // byte is not read back: the pipe stays readable and later polls on it return at once too.
  stop_.store(1);
  if (wake_[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(wake_[1], &byte, 1);
    (void)ignored;
  }
  SignalSystemTick();
  if (thread_.joinable()) thread_.join();
}

// Appends one pair to reply_, with an ampersand between pairs: a first pair a, 1 and a second b, 2
// give a=1&b=2. The reply grows until MessageReceived clears it for the next request.
int CPHPSender::addValue(const std::string& name, const std::string& value) {
  if (!reply_.empty()) reply_ += '&';
  reply_ += name;
  reply_ += '=';
  reply_ += value;
  return 1;
}

// A sleep of up to ms milliseconds that Stop can cut short through the wake pipe; true means the
// caller should give up.
bool CPHPSender::WaitStop(int ms) {
  if (stop_.load()) return true;
  pollfd p{wake_[0], POLLIN, 0};
  poll(&p, 1, ms);
  return stop_.load() != 0;
}

// An empty list admits every peer. Addresses are compared in host byte order, which is how
// ParseAllowList stores them and why AcceptWaiting converts the peer's address first.
bool CPHPSender::PeerAllowed(uint32_t address) const {
  if (allowed_.empty()) return true;
  for (uint32_t a : allowed_)
    if (a == address) return true;
  return false;
}

// Opens the listening socket on the configured address and port.  A failed
// bind or listen closes the socket and tries again after 2 s: listening on
// an unbound socket would take a random port nobody knows.
int CPHPSender::OpenListenSocket(int delayMs) {
  // On a reopen the old socket goes first, since it would still hold the port and make the new
  // bind fail. boundPort_ reads 0 until a new socket is listening.
  if (listen_ >= 0) {
    close(listen_);
    listen_ = -1;
    boundPort_.store(0);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // addr was zeroed, and a zero address means all interfaces. Without the loopback fallback a
  // mistyped address would open the panel to the whole network.
  if (inet_pton(AF_INET, listenAddress_.c_str(), &addr.sin_addr) != 1) {
    PrintLogEcho("PHP- listen address [%s] is no IPv4 address; using 127.0.0.1\n", listenAddress_.c_str());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  for (;;) {
    // Called with 0, the first try is made at once and later ones come 2000 ms apart. Called with
    // 2000, even the first try waits, so a socket that keeps breaking is not reopened in a tight
    // loop. The result is -1 only when a stop was asked for, which also ends the loop in
    // ThreadFunc.
    if (delayMs > 0 && WaitStop(delayMs)) return -1;
    if (stop_.load()) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
      int one = 1;
      // Lets the bind succeed while connections of an earlier run still linger in TIME_WAIT on the
      // same port.
      if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        PrintLogEcho("PHP - setsockopt SO_REUSEADDR failed. Ignoring !!! \n");
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 128) == 0) {
        listen_ = fd;
        boundPort_.store(port_);
        PrintLogEcho("PHP- communication socket opened on port  on port%d\n", port_);
        return fd;
      }
      close(fd);
    }
    openFailures_.fetch_add(1);
    PrintLogEcho("PHP- Cannot open socket  on port %d\n", port_);
    if (delayMs == 0) delayMs = 2000;
  }
}

namespace {

// Monotonic time, so setting the system clock neither shortens nor stretches the read and send
// deadlines.
int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// Sends all of data within the send deadline: a client that stops reading
// (a large preview picture) cannot hold the panel.
void CPHPSender::SendWhole(int connection, const unsigned char* data, size_t size) {
  // One deadline covers the whole reply and is not renewed for each piece sent.
  const int64_t deadline = NowMs() + kSendDeadlineMs;
  size_t sent = 0;
  while (sent < size && !stop_.load()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the program. MSG_DONTWAIT leaves the waiting to the poll below, where the deadline
    // and stop_ count.
    const ssize_t n = send(connection, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return;
    pollfd p{connection, POLLOUT, 0};
    // Waits at most 100 ms at a time even when more is left, so a stop is noticed within about
    // that time: with 3000 ms left it polls for 100 ms and then looks at stop_ again.
    if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100))) < 0 && errno != EINTR) return;
  }
}

// Serves a connection whose request has arrived (or that was closed).
void CPHPSender::Serve(int connection) {
  char request[kRequestBytes + 1];
  memset(request, 0, sizeof request);
  // The request is taken with a single recv of at most kRequestBytes; the spare byte of the buffer
  // keeps the text terminated at full length. Zero or an error means the peer closed or nothing is
  // there, and no reply is sent.
  const ssize_t n = recv(connection, request, kRequestBytes, MSG_DONTWAIT);
  if (n <= 0) return;
  request[n] = 0;
  SignalSystemTick();
  // Compared as a prefix and with case, before the text commands. The answer is the raw picture
  // without a name=value wrapper; with no picture the connection is closed without data.
  if (strncmp(request, "getbmp", 6) == 0) {
    // The encoder's one preview picture, shared with the next request: it
    // is sent, never freed here.
    unsigned char* bmp = nullptr;
    const int size = EncoderGetWebPreview(&bmp);
    if (bmp && size > 0) SendWhole(connection, bmp, static_cast<size_t>(size));
    return;
  }
  if (MessageReceived(request))
    SendWhole(connection, reinterpret_cast<const unsigned char*>(reply_.data()), reply_.size());
}

// Takes every connection the listening socket holds: a refused peer is
// closed at once, the others wait for their request.
void CPHPSender::AcceptWaiting() {
  // The listening socket is non-blocking, so this loop ends with EAGAIN once the backlog is empty.
  // EINTR and a peer that gave up before it was accepted are just skipped.
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int connection =
        accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // No descriptor left: the longest-waiting connection gives way.
        if (waiting_.empty()) return;
        close(waiting_.front().fd);
        waiting_.erase(waiting_.begin());
        continue;
      }
      std::printf("Accept error. Listen socket %d was broken\r\n", listen_);
      // Any other error counts as a broken listening socket: it is closed and opened again after 2
      // s. Connections already waiting are kept.
      OpenListenSocket(2000);
      return;
    }
    if (!PeerAllowed(ntohl(peer.sin_addr.s_addr))) {
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      PrintLogEcho("PHP- request from %s refused: not in PHPAllowList\n", text);
      close(connection);
      continue;
    }
    // New connections are appended at the back, so the front one has waited longest and makes room
    // when the list is full. Clients that connect and stay silent therefore cannot lock out a new
    // one.
    if (waiting_.size() == kMaxWaitingConnections) {
      close(waiting_.front().fd);
      waiting_.erase(waiting_.begin());
    }
    waiting_.push_back({connection, NowMs() + kReadDeadlineMs});
  }
}

void CPHPSender::ThreadFunc() {
  PrintLogEcho("CPHPSender::ThreadFunc()");
  OpenListenSocket(0);
  std::vector<pollfd> polled;
  while (!stop_.load() && listen_ >= 0) {
    // The listening socket, the stop pipe and every waiting connection;
    // the wait ends at the earliest read deadline (at most a second).
    const int64_t now = NowMs();
    // The longest wait is a second, shortened to the nearest deadline: with deadlines 300 ms and
    // 1500 ms ahead it is 300, and a deadline already past gives 0, not a negative wait, which
    // poll would take as endless.
    int64_t wait = 1000;
    for (const Waiting& w : waiting_) wait = std::min(wait, std::max<int64_t>(w.deadlineMs - now, 0));
    // The order matters: index 0 is the listening socket, 1 the wake pipe, and 2 + i belongs to
    // waiting_[i]. The loop below relies on it, so waiting_ must not change between here and
    // there.
    polled.assign({{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
    for (const Waiting& w : waiting_) polled.push_back({w.fd, POLLIN, 0});
    const int ready = poll(polled.data(), polled.size(), static_cast<int>(wait));
    if (stop_.load()) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::printf("Listen socket %d was broken\r\n", listen_);
      OpenListenSocket(2000);
      continue;
    }
    // Requests first, in the order their connections came; then the
    // deadlines; then new connections.
    std::vector<Waiting> still;
    still.reserve(waiting_.size());
    // Taken once, before any request is served. Time spent on a slow request in this pass does not
    // count against connections later in the list; they are checked again in the next pass.
    const int64_t after = NowMs();
    for (size_t i = 0; i < waiting_.size(); ++i) {
      const Waiting& w = waiting_[i];
      const short events = polled[i + 2].revents;
      // A hang-up or error also goes to Serve, whose recv then finds nothing and sends no reply.
      // Each connection carries one request, and closing it after Serve marks the end of the reply
      // for the client.
      if (!stop_.load() && (events & (POLLIN | POLLHUP | POLLERR))) {
        Serve(w.fd);
        close(w.fd);
      } else if (stop_.load() || after >= w.deadlineMs) {
        close(w.fd);  // an idle client: closed without a reply
      } else {
        still.push_back(w);
      }
    }
    waiting_.swap(still);
    // Accepting comes last because it changes waiting_, whose entries would no longer match the
    // polled array.
    if (!stop_.load() && (polled[0].revents & POLLIN)) AcceptWaiting();
  }
  // After a stop, connections still waiting are closed unanswered. The port is reported as 0 and
  // running_ cleared only once the listening socket is closed.
  for (const Waiting& w : waiting_) close(w.fd);
  waiting_.clear();
  if (listen_ >= 0) close(listen_);
  listen_ = -1;
  boundPort_.store(0);
  running_.store(false);
  PrintLogEcho("CPHPSender::ThreadFunc END\n");
}

// ---------------------------------------------------------------------------
// The commands.
// ---------------------------------------------------------------------------

namespace {


bool Same(const char* a, const char* b) { return klv::strcasecmp(a, b) == 0; }

std::string Int(int value) { return std::to_string(value); }

// Text that is no number gives 0 and trailing text is ignored: "12ab" is 12. An empty value set on
// a number key is therefore stored as 0.
int Number(const std::string& text) { return atoi(text.c_str()); }

bool SecretKey(const std::string& token) { return IsSecretSettingKey(token.c_str()); }

// Gives at least one token, even for an empty text. "a::b" becomes a and b, and "a::" becomes a
// and an empty token.
std::vector<std::string> SplitPath(const char* text) {
  std::vector<std::string> tokens;
  std::string rest(text);
  size_t start = 0;
  for (;;) {
    const size_t at = rest.find("::", start);
    if (at == std::string::npos) {
      tokens.push_back(rest.substr(start));
      break;
    }
    tokens.push_back(rest.substr(start, at - start));
    start = at + 2;
  }
  return tokens;
}

// Keys stored under their own name: get answers the text, set stores it.
// echo: the set reply is the value instead of "DONE". quality: a least
// quality the codec takes, stored within its bounds.
struct PlainKey {
  const char* key;
  const char* fallback;
  bool echo;
  bool quality = false;
};
// Searched before kPanelWords and kOwnKeys, so a word listed here wins over the same word there.
// The first flag is echo: setting DVA12 to 1 answers result=1, while setting ABN_AVG to 7 answers
// result=DONE.
const PlainKey kPlainKeys[] = {
    {"EncryptionMode", "0", false}, {"ManualTOVR", "0", false},  {"NetworkModeInfo", "ALL", false},
    {"MPUDP_CWND", "200", false},   {"MPUDP_CWND_MIN", "5", false}, {"MPUDP_CWND_MAX", "75", false},
    {"MPUDP_ACK_TO", "1000", false}, {"MPUDP_SND_TO", "2000", false}, {"MPUDP_MAX_BRT", "120", false},
    {"AntiJamming", "0", false},    {"intskip", "", false},      {"intskip1", "", false},
    {"intskip2", "", false},        {"intskip3", "", false},     {"intskip4", "", false},
    {"MaxBitrate", "3000", false},  {"ABN_TIME", "60", false},   {"ABN_AVG", "5", false},
    {"encoder_restart_sync_loss", "0", false}, {"JITTER_RTT_X", "2", false}, {"JITTER2_PERCENT", "10", false},
    {"abn_OverwriteAudio", "0", false}, {"systemname", "UndefinedSystemName", false},
    {"systemlocation", "UndefinedSystemLocation", false}, {"systemserial", "UndefinedSystemSerial", false},
    {"Meta_Slug", "", false},       {"Meta_DecViaGateway", "", false}, {"Meta_Location", "", false},
    {"Meta_Connectivity", "", false}, {"Meta_Reporter", "", false}, {"Meta_Producer", "", false},
    {"Meta_Network1", "", false},   {"Meta_Network2", "", false}, {"Meta_Network3", "", false},
    {"codecPreferQuality", "0", true}, {"codecPreferQualityI", "40", true, true},
    {"codecPreferQualityP", "40", true, true},
    {"BuildInDVA", "1", true},      {"DVA12", "0", true},        {"LocalStreaming", "0", true},
    {"use_hd_source", "0", true},   {"preview_org", "0", true},
};

// Panel words stored under another key.
enum class Set { kStore, kSetter, kNone };
// number decides both directions: such a word is read and stored as an integer, the others as
// text. Two words may share a key: iframedist and iframe both read codecMAXIFrameDistance, but
// only a set of iframe goes through SetIFrameDist.
struct PanelWord {
  const char* word;
  const char* key;
  const char* fallback;
  bool number;  // get answers "%d"
};
const PanelWord kPanelWords[] = {
    {"UsePSFCorrect", "UsePSF", "0", false},
    {"system", "systemname", "UndefinedSystemName", false},
    {"video-source", "video_source", "0", false},
    {"audio-input", "audio_input", "0", false},
    {"video-standard", "video_standard", "0", false},
    {"video-standard-hdtv", "video_standard_hdtv", "0", false},
    {"vbr", "BufferSuze", "3", false},
    {"logging", "LOG", "0", false},
    {"port", "udp_port", "1770", true},
    {"packetsize", "IP_PackSize", "1392", true},
    {"ttl", "TTL", "175", true},
    {"iframedist", "codecMAXIFrameDistance", "300", true},
    {"iframe", "codecMAXIFrameDistance", "300", true},
    {"recycleintra", "codecRecycleIntraBlock", "0", true},
    {"fec", "FEC", "0", true},
    {"shuffle", "ShuffleMaxIndex", "0", true},
    {"bitrate", "TargetBitrate", "1500", true},
    {"resolution", "resolution", "3", true},
    {"color", "ColorSpace", "0", true},
    {"framerate", "codecHalfFrameRate", "0", true},
    {"soft-filter", "codecEnableSoftF", "0", true},
    {"minmax-filter", "codecEnableMinMaxF", "0", true},
    {"odct-filter", "codecEnableOdctF", "0", true},
    {"deinterlace", "codecEnableDeinterlace", "0", true},
    {"channels", "SoundChannels", "2", true},
    {"samplerate", "AudioSamplingRate", "48000", true},
    {"decoderip", "DecoderIP", "127.0.0.1", false},
    {"decoderip2", "DecoderIP2", "127.0.0.1", false},
    {"networkmode", "NetworkModeInfo", "WWAN", false},
    {"networkmultiplex", "Multiplex", "0", false},
    {"downconvert", "downconvert", "0", false},
    {"sdonly", "SDOnly", "0", false},
    {"enablestuffing", "EnableStuffing", "0", false},
    {"useabn", "UseABN", "0", false},
    {"TransmitMetadata", "TransmitMetadata", "0", false},
    {"TransmitMetadataGPS", "TransmitMetadataGPS", "0", false},
    {"Meta_GPS_X", "Meta_GPS_X", "", false},
    {"Meta_GPS_Y", "Meta_GPS_Y", "", false},
};

// Keys with their own get or set behaviour (and the "any mode" keys).
const char* const kOwnKeys[] = {"EncryptionKey", "audiocodec", "clearlog", "encoder_status", "preset_load",
                                "preset_save", "PresetShortName", "PresetPresent", "inputsignal", "ishdtv",
                                "isStreaming", "IsHalfDuplex", "isRecording", "is3D", "downconvert_active",
                                "IsET1Available", "IsASIAvailable", "model"};
// Words that take no value: PathWalk answers them the same way under get:: and set::. Each must
// also stand in kOwnKeys, because keyAction looks there for the handler.
const char* const kAnyMode[] = {"clearlog", "encoder_status", "ishdtv", "isStreaming", "IsHalfDuplex",
                                "isRecording", "is3D", "downconvert_active", "IsET1Available", "IsASIAvailable",
                                "model"};

// Returns the table's own spelling, not the request's. keyAction compares that result with exact
// strings, so a request written in another case still reaches its branch.
template <size_t N>
const char* FindIn(const char* const (&table)[N], const std::string& token) {
  for (const char* k : table)
    if (Same(k, token.c_str())) return k;
  return nullptr;
}

const PlainKey* FindPlain(const std::string& token) {
  for (const PlainKey& k : kPlainKeys)
    if (Same(k.key, token.c_str())) return &k;
  return nullptr;
}

const PanelWord* FindPanel(const std::string& token) {
  for (const PanelWord& k : kPanelWords)
    if (Same(k.word, token.c_str())) return &k;
  return nullptr;
}

std::string Stored(const char* key, const char* fallback) { return GetSettingText(key, fallback); }

// Stores a set's text; false, logged, when the store refuses it (the text
// is not UTF-8 or too long), so the reply can say the value was not taken.
bool StoreText(const char* key, const std::string& value) {
  if (SetProfStr(key, value.c_str())) return true;
  PrintLogEcho("PHP: %s not set: the settings store refuses the text\n", key);
  return false;
}

std::mutex g_presetLock;  // PresetName and PresetPresent as the panel reads and writes them

}  // namespace


// Masks what follows a secret key before a request is logged. The test comes after the token is
// written, so the key's name stays readable: if K is secret, set::K::a::b becomes
// set::K::***::***.
std::string RedactPanelRequest(const char* request) {
  std::vector<std::string> tokens = SplitPath(request);
  bool secret = false;
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += "::";
    out += secret ? std::string("***") : tokens[i];
    if (SecretKey(tokens[i])) secret = true;
  }
  return out;
}

// Reads IPv4 addresses parted by blanks, tabs, commas or semicolons; repeated separators are
// skipped. One bad item fails the whole list, and out may then hold the items before it, so it
// must not be used after false. An empty text succeeds with an empty list, which PeerAllowed takes
// as everyone.
bool ParseAllowList(const std::string& text, std::vector<uint32_t>* out) {
  out->clear();
  std::string item;
  auto flush = [&]() -> bool {
    if (item.empty()) return true;
    in_addr a{};
    if (inet_pton(AF_INET, item.c_str(), &a) != 1) return false;
    out->push_back(ntohl(a.s_addr));
    item.clear();
    return true;
  };
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t' || c == ';') {
      if (!flush()) return false;
    } else {
      item += c;
    }
  }
  // The last address has no separator after it, so it is added here.
  return flush();
}

// Fixed words match in any case, but the get:: and set:: prefixes only in lower case. The result
// is always 1, so Serve sends a reply even for an unknown request.
int CPHP_lcd::MessageReceived(char* request) {
  clearValues();
  if (EnableDebugPHP.load()) PrintLogEcho("PHP message in:%s\n", RedactPanelRequest(request).c_str());
  // Prints the request unmasked. That is possible because it is called only where the whole
  // request equals a fixed word and so carries no value.
  auto logIn = [&] { PrintLogEcho("PHP message in:%s\n", request); };
  auto is = [&](const char* word) { return Same(request, word); };

  if (is("isrestarting")) {
    const int r = IsEncoderRestarting() ? 1 : 0;
    PrintLogEcho(r ? "PHP message in:%s =1 \n" : "PHP message in:%s = 0\n", request);
    addValue("result", Int(r));
  } else if (is("start")) {
    logIn();
    // This only fills reply_; Serve sends it after StartStream has returned, so the client waits
    // for the command either way.
    addValue("result", "1");
    StartStream();
  } else if (is("stop")) {
    logIn();
    addValue("result", "1");
    StopStream();
  } else if (is("stopencoder")) {
    logIn();
    StopEncoderPHP();
    addValue("result", "1");
  } else if (is("startencoder")) {
    logIn();
    StartEncoder();
    addValue("result", "1");
  } else if (is("abn_vbr")) {
    logIn();
    addValue("result", Stored("ABN_VBR", "0"));
  } else if (is("tovr_latency")) {
    addValue("result", AbnSecondsText(LiveAbnView().estimatedLatency));
  } else if (is("abn_status")) {
    addValue("result", Int(LiveAbnView().status));
  } else if (is("abn_bitrate")) {
    addValue("result", AbnRateText(LiveAbnView().bitrate));
  } else if (is("abn_time_left")) {
    addValue("result", Int(LiveAbnView().timeLeft));
  } else if (is("abn_stop") || is("abn_accept") || is("abn_cancel") || is("abn_next")) {
    logIn();
    // Stop and accept both store 1, cancel stores 2 and next stores 3; the last one received
    // replaces an earlier value.
    const int value = is("abn_cancel") ? 2 : is("abn_next") ? 3 : 1;
    std::fputs(value == 2   ? "ABN CANCEL received\n"
               : value == 3 ? "ABN NEXT received\n"
               : is("abn_stop") ? "ABN_STOP received\n"
                                : "ABN_ACCEPT received\n",
               stdout);
    ABN_STOP.store(value);
    addValue("result", "1");
  } else if (is("abn_start") || is("abn_start1") || is("abn_start2") || is("abn_start3") || is("abn_start4")) {
    logIn();
    const int mode = is("abn_start") ? 0 : is("abn_start1") ? 1 : is("abn_start2") ? 2 : 3;
    StartABN(mode);
    addValue("result", "1");
  } else if (is("abn_stream") || is("abn_stream1") || is("abn_stream2") || is("abn_stream3") || is("abn_stream7")) {
    logIn();
    // The digit follows the ten characters of abn_stream, so abn_stream7 has '7' at index 10 and
    // gives mode 7. The words matched above guarantee that the digit is there.
    const int mode = is("abn_stream") ? 0 : request[10] - '0';
    TestABN_Stream(mode);
    addValue("result", "1");
  } else if (is("abn_max_delay")) {
    const int ms = LiveAbnView().maxDelay;
    addValue("result", ms > 0 ? AbnSecondsText(ms) : "ANY");
  } else if (is("abn_min_bitrate")) {
    const int kbps = LiveAbnView().minBitrate;
    addValue("result", kbps > 0 ? AbnRateText(kbps) : "ANY");
  } else if (is("testabn")) {
    addValue("result", "1");
    TestABN();
  } else if (is("reset_sdi_error")) {
    SDI_ERR.store(0);
    addValue("result", "1");
  } else if (is("sdi_error")) {
    addValue("result", Int(SDI_ERR.load()));
  } else if (is("restart")) {
    logIn();
    Encoder_Need_Restart_Fast.store(2);
    addValue("result", "1");
  } else if (is("snapshot")) {
    // Raises the flag and waits up to 5 s for it to be cleared, which counts as done; no other
    // panel request is served meanwhile. EnableOnce is raised only when it is not positive, so a
    // larger count stays.
    SaveSnapshot.store(1);
    if (EnableOnce.load() <= 0) EnableOnce.store(1);
    const DWORD start = timeGetTime();
    while (SaveSnapshot.load() && timeGetTime() - start < 5000) Sleep(1);
    // Read before the flag is reset: resetting withdraws a request that timed out, and reading
    // afterwards would report success every time.
    const bool done = SaveSnapshot.load() == 0;
    SaveSnapshot.store(0);
    addValue("result", done ? "1" : "0");
  } else if (strncmp(request, "get::", 5) == 0) {
    if (EnableDebugPHP.load()) PrintLogEcho("get command received:%s\n", RedactPanelRequest(request).c_str());
    PathWalk(request + 5, 1);
  } else if (strncmp(request, "set::", 5) == 0) {
    if (EnableDebugPHP.load()) PrintLogEcho("set command received:%s\n", RedactPanelRequest(request).c_str());
    PathWalk(request + 5, 2);
  } else {
    addValue("result", "unsupported");
  }
  return 1;
}

// Works through the tokens of a path. Mode 1 reads and mode 2 sets; a set switches itself to mode
// 3 once it has found a stored key and needs its value. A token is tried as a key, then as a path
// word, then as a label of the current menu table.
void CPHP_lcd::PathWalk(const char* path, int mode) {
  // Held for the whole request, including the commands it runs. The mutex is not recursive, so
  // nothing called from here may take PanelMenuLock again, as LCD_ProcessMenu does.
  std::lock_guard<std::mutex> tables(PanelMenuLock());
  const std::vector<std::string> tokens = SplitPath(path);
  size_t next = 0;
  // Past the last token this gives empty text, which ends the menu walk below without a separate
  // length check.
  auto read = [&]() -> std::string { return next < tokens.size() ? tokens[next++] : std::string(); };
  const LCDMenuEntry* table = menu_root[0].submenu;
  int action = -1;
  bool actionFlag = false, presetNameFlag = false;
  int recordMode = 0;
  std::string pending, value;
  auto reply = [&](const std::string& text) { addValue("result", text); };

  // Carries out the get or set action of a key; false when it has none in
  // this mode (the token then goes on to the path words and menu labels).
  auto keyAction = [&](const std::string& token, int m, const std::string& v) -> bool {
    if (const PlainKey* k = FindPlain(token)) {
      if (m == 1) reply(Stored(k->key, k->fallback));
      else if (k->quality) reply(Int(StorePreferQuality(k->key, SettingTextToInt(v.c_str()))));
      else if (!StoreText(k->key, v)) reply("ERROR");
      else reply(k->echo ? v : "DONE");
      return true;
    }
    if (const PanelWord* w = FindPanel(token)) {
      const std::string word = w->word;
      if (m == 1) {
        if (w->number) reply(Int(GetProfInt(w->key, atoi(AnyDefaultText(w->key, w->fallback).c_str()))));
        else reply(Stored(w->key, w->fallback));
        if (word == "video-standard-hdtv") SetUpVideoAudioMenu();
        return true;
      }
      // Only the get is offered under this word. The key behind it is set under its own name,
      // NetworkModeInfo, from kPlainKeys.
      if (word == "networkmode") {
        reply("unsupported");
        return true;
      }
      // The picture's geometry (resolution, colour format) is only stored:
      // the capture converts with the live words into buffers the last
      // restart sized, so they change at the next restart, which loads them.
      if (word == "iframe") SetIFrameDist(Number(v));
      else if (word == "bitrate") {
        SetTargetBitrate(Number(v));
        SetUpNetworkMenu();
      } else if (word == "color") StoreColorRes(Number(v));
      else if (w->number) SetProfInt(w->key, Number(v));
      else if (!StoreText(w->key, v)) {
        reply("ERROR");
        // Leaves before the steps below, so a refused text does not reach the live values or the
        // menus.
        return true;
      }
      if (word == "video-standard-hdtv") SetUpVideoAudioMenu();
      if (word == "logging") {
        LogLevel.store(Number(v));
        Encoder_Need_Restart_Fast.store(2);
      }
      if (word == "enablestuffing") EnableStuffing.store(Number(v));
      if (word == "TransmitMetadata") TransmitMetadata = Number(v);
      if (word == "TransmitMetadataGPS") TransmitMetadataGPS = Number(v);
      if (word == "networkmultiplex" || word == "downconvert" || word == "sdonly" || word == "enablestuffing" ||
          word == "useabn")
        SetUpNetworkMenu();
      // The reply's name depends on the word: setting downconvert to 1 answers downconvert=1,
      // sdonly answers SDOnly=1, useabn answers result=1, and a word such as ttl answers
      // result=DONE.
      if (word == "downconvert") addValue("downconvert", v);
      else if (word == "sdonly") addValue("SDOnly", v);
      else if (word == "networkmultiplex" || word == "enablestuffing" || word == "useabn") reply(v);
      else reply("DONE");
      return true;
    }
    const char* own = FindIn(kOwnKeys, token);
    if (!own) return false;
    const std::string k = own;
    if (k == "clearlog") {
      ClearLogFile();
      reply("");
    } else if (k == "encoder_status") {
      reply(EncoderInfoText());
    } else if (k == "ishdtv") {
      reply(isHDTV.load() ? "1" : "0");
    } else if (k == "isStreaming") {
      reply(EnableNetworkSend.load() ? "1" : "0");
    } else if (k == "IsHalfDuplex") {
      reply(IsHalfDuplex ? "1" : "0");
    } else if (k == "isRecording") {
      reply(isRecording() ? "1" : "0");
    } else if (k == "is3D") {
      reply("0");
    } else if (k == "downconvert_active") {
      reply(Int(downconvert));
    } else if (k == "IsET1Available") {
      reply(IsET1Available() ? "1" : "0");
    } else if (k == "IsASIAvailable") {
      reply(IsASIAvailable() ? "1" : "0");
    } else if (k == "model") {
      reply(Int(EncoderModel));
    } else if (k == "EncryptionKey") {
      if (m == 1) reply("unsupported");
      else {
        CRYPT_CreateKeys(v.c_str(), nullptr);
        reply("DONE");
      }
    } else if (k == "audiocodec") {
      // A get has no answer here; false lets PathWalk try the token as a menu label instead.
      if (m == 1) return false;
      // One number stands for a group of settings. 0 and 2 differ only in AAC_full and leave
      // SoundChannels as it was; 1 and 3 differ only in Lowbitrate and, like 4, set one channel.
      switch (Number(v)) {
        case 0: SetProfInt("AudioCodec", 0); SetProfInt("AAC_full", 1); break;
        case 1: SetProfInt("AudioCodec", 1); SetProfInt("SoundChannels", 1); SetProfInt("Lowbitrate", 0); break;
        case 2: SetProfInt("AudioCodec", 0); SetProfInt("AAC_full", 0); break;
        case 3: SetProfInt("AudioCodec", 1); SetProfInt("SoundChannels", 1); SetProfInt("Lowbitrate", 1); break;
        case 4: SetProfInt("AudioCodec", 2); SetProfInt("SoundChannels", 1); SetProfInt("Lowbitrate", 0); break;
        default: break;
      }
      reply("DONE");
    } else if (k == "preset_load") {
      if (m == 1) reply("N/A");
      else {
        LoadPresetInternal(Number(v));
        reply("DONE");
      }
    } else if (k == "preset_save") {
      std::lock_guard<std::mutex> hold(g_presetLock);
      if (m == 1) reply(PresetName);
      else {
        SavePresetInternal(Number(v), 0);
        reply("DONE");
      }
    } else if (k == "PresetShortName") {
      std::lock_guard<std::mutex> hold(g_presetLock);
      if (m == 1) reply(PresetName);
      else {
        snprintf(PresetName, sizeof PresetName, "%s", LimitPresetName(v).c_str());
        SetProfStr("Name", PresetName);
        reply("DONE");
      }
    } else if (k == "PresetPresent") {
      std::lock_guard<std::mutex> hold(g_presetLock);
      if (m == 1) reply(Int(PresetPresent));
      else {
        PresetPresent = Number(v);
        SetProfInt("Present", PresetPresent);
        reply("DONE");
      }
    } else if (k == "inputsignal") {
      if (m == 1) {
        const char* signal = GetInputSignalSafe();
        reply(signal && *signal ? signal : "N/A");
      } else {
        reply("unsupported");
      }
    }
    return true;
  };

  bool descended = false;
  for (;;) {
    // An entry without a submenu, or with one of the extended display's tables, is a leaf: the
    // walk stops and its action is used. The check waits for the first step down, so the first
    // token is always read.
    if (descended && (!table || table == SHOW_EXTENDED || table == SHOW_EXTENDED1)) break;
    std::string token = read();
    if (actionFlag) {
      action = Number(token);
      if (EnableDebugPHP.load()) PrintLogEcho("PHP: action id=%d\n", action);
      break;
    }
    if (Same(token.c_str(), "action")) {
      actionFlag = true;
      if (EnableDebugPHP.load()) PrintLogEcho("PHP: action request\n");
      continue;
    }
    if (mode == 3) {
      // The token just read is the value and the key comes from pending. For set::ttl::64 the
      // first pass keeps ttl and switches to mode 3; this pass takes 64 as the value, puts ttl
      // back as the token and stores TTL as 64.
      value = token;
      token = pending;
      if (EnableDebugPHP.load())
        PrintLogEcho("PHP: custom request request <%s>=<%s>\n", token.c_str(),
                     SecretKey(token) ? "***" : value.c_str());
    }
    const bool anyMode = FindIn(kAnyMode, token) != nullptr;
    if (anyMode || mode != 2) {
      if (anyMode || FindPlain(token) || FindPanel(token) || FindIn(kOwnKeys, token)) {
        if (keyAction(token, anyMode ? 1 : (mode == 3 ? 3 : 1), value)) return;
      }
    } else if (FindPlain(token) || FindPanel(token) || (FindIn(kOwnKeys, token) && !anyMode)) {
      pending = token;
      if (next >= tokens.size()) {  // the request ends after the key: the empty value
        keyAction(pending, 3, std::string());
        return;
      }
      mode = 3;
      continue;
    }
    if (presetNameFlag) {
      // For get::presetname::7 this reads _Preset_7_Present; if that is not 0 the answer is
      // _Preset_7_Name, with Preset#7 as its fallback, otherwise an empty result.
      const int n = Number(token);
      char key[64];
      snprintf(key, sizeof key, "_Preset_%d_Present", n);
      if (GetProfInt(key, 0)) {
        char name[64], fallback[64];
        snprintf(name, sizeof name, "_Preset_%d_Name", n);
        snprintf(fallback, sizeof fallback, "Preset#%d", n);
        reply(Stored(name, fallback));
      } else {
        reply("");
      }
      return;
    }
    if (mode != 2 && Same(token.c_str(), "presetname")) {
      presetNameFlag = true;
      continue;
    }
    if (Same(token.c_str(), "stoprecord")) {
      StopRecord();
      reply("stopped");
      return;
    }
    if (Same(token.c_str(), "audiolevel")) {
      reply(Int(capAudioLevel.load()));
      return;
    }
    if (recordMode == 0 && (Same(token.c_str(), "record") || Same(token.c_str(), "recordstream"))) {
      recordMode = Same(token.c_str(), "record") ? 1 : 2;
      std::string name = read();
      StopRecord();
      // Record names are plain file names inside the recording folder: a
      // name with a path is refused by the recording itself.
      if (!name.empty() && !IsPlainRecordFileName(name)) {
        PrintLogEcho("PHP: record file name refused: not a plain file name\n");
        reply("ERROR");
        return;
      }
      // Without a name the recording generates one, which never replaces
      // an earlier recording. The reply is the name recorded to; a file
      // that could not be created (logged) is answered as an error, not
      // with a name nothing is recorded under.
      std::string used;
      StartRecord2File(name.empty() ? nullptr : name.c_str(), recordMode == 2 ? 1 : 0, &used);
      reply(used.empty() ? std::string("ERROR") : used);
      return;
    }
    // The path ended before a leaf: the action of the last entry named is used, or -1 when none
    // was, which is answered as unknown.
    if (token.empty()) break;
    const LCDMenuEntry* found = nullptr;
    // Only the current table is searched, ignoring case, and the first entry with the label wins.
    // Labels must therefore be given level by level from the main menu.
    for (const LCDMenuEntry* e = table; e && e->label; ++e) {
      if (Same(e->label, token.c_str())) {
        found = e;
        break;
      }
    }
    if (!found) {
      // A path naming no entry of this menu (a level left out, a label
      // mistyped) is refused whole: it must not report or run the action
      // of the part it did name.
      reply("unknown");
      return;
    }
    descended = true;
    table = found->submenu;
    action = found->action;
  }
  // Covers both the initial -1 and entries whose action is 0, which have nothing to show or run.
  if (action < 1) {
    reply("unknown");
    return;
  }
  if (mode == 2 && LCD_PerfomAction) {
    if (action >= 1510 && action <= 1549) PresetCommand.store(0);
    LCD_PerfomAction(action);
  }
  // Asked after the action has run, so a set answers with the resulting value. An empty hook is
  // checked for because calling an empty std::function throws.
  const std::string text = LCD_GetAction_String ? LCD_GetAction_String(action) : std::string();
  reply(text.empty() ? "NONE" : text);
}

// ---------------------------------------------------------------------------
// The program's server.
// ---------------------------------------------------------------------------

namespace {
std::mutex g_serverLock;
std::unique_ptr<CPHP_lcd> g_server;
}  // namespace

CPHP_lcd* PhpServer() {
  // The lock covers only reading the pointer. The server still belongs to g_server, so a caller
  // must not use the result once ClosePhpLCD may have run.
  std::lock_guard<std::mutex> hold(g_serverLock);
  return g_server.get();
}

namespace {

// The stored allow list, read whole; false when it is longer than
// kAllowListBytes or is no list. The store cuts a longer text to fit the
// buffer, up to three bytes shorter to keep a character whole, so a text
// that reaches beyond kAllowListBytes here was longer than that.
bool ReadAllowList(std::vector<uint32_t>* allow) {
  char fallback[512];
  AppSettings.DefaultText("PHPAllowList", fallback, sizeof fallback);
  // With N for kAllowListBytes, N + 5 bytes hold N + 4 characters and the end. A cut that drops
  // three more still leaves N + 1, so a list that is too long always shows as longer than N.
  std::vector<char> text(kAllowListBytes + 5);
  GetProfStrSized("PHPAllowList", text.data(), text.size(), fallback);
  const size_t length = strlen(text.data());
  if (length > kAllowListBytes) return false;
  return ParseAllowList(std::string(text.data(), length), allow);
}

}  // namespace

int InitPhpLCD() {
  // An earlier server is stopped first, so its port is free for the new one and a second call acts
  // as a restart with the current settings.
  ClosePhpLCD();
  // 0 switches the panel off; any other value out of range is refused for
  // the default port.
  if (AppSettings.GetInt("PHPENCODER") == 0) {
    PrintLogEcho("PHP Subsystem disabled\n");
    return 0;
  }
  const int port = AppSettings.GetPort("PHPENCODER");
  char address[512];
  AppSettings.GetStr("PHPListenAddress", address);
  std::vector<uint32_t> allow;
  if (!ReadAllowList(&allow)) {
    // A list that cannot be read must not open the panel to everyone.
    PrintLogEcho("PHP- PHPAllowList is not a list of IPv4 addresses; web panel disabled\n");
    return 0;
  }
  auto server = std::make_unique<CPHP_lcd>(port, address, std::move(allow));
  EnableDebugPHP.store(AppSettings.GetInt("EnableDebugPHP"));
  // Only launches the thread, which opens the socket itself and retries on failure. The 1 returned
  // below therefore means started, not yet listening.
  server->Start();
  PrintLogEcho("PHP subsystem Initialized, port # %d Enable Debug=%d\n", port, EnableDebugPHP.load());
  std::lock_guard<std::mutex> hold(g_serverLock);
  g_server = std::move(server);
  return 1;
}

int ClosePhpLCD() {
  std::unique_ptr<CPHP_lcd> server;
  {
    std::lock_guard<std::mutex> hold(g_serverLock);
    // The server is moved out under the lock but destroyed after it is released. Destroying it
    // joins the listener thread, and a request calling PhpServer at that moment would otherwise
    // wait for the lock forever. Without a server nothing happens.
    server = std::move(g_server);
  }
  server.reset();
  return 0;
}
