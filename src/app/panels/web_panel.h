// The web panel: a TCP listener that takes one request per connection,
// hands its text to the command handler and sends back the reply text
// ("result=value"), or the preview picture as a BMP for "getbmp".
//
// The panel is a remote control without a login, so by default it listens
// on the loopback address only; the setting "PHPListenAddress" opens it to
// another local address (or "0.0.0.0"), and "PHPAllowList" limits the peers
// it answers.  With "EnableDebugPHP" on, requests are logged with the values
// of secret keys (stream key, passwords) masked.
//
// Threads: one listener thread per server, started after the handler is
// whole and stopped (within about a second) before it is destroyed.  The
// commands run on that thread, one request after another; they only set
// request words, schedule commands and read or write settings.  The thread
// waits on every open connection at once and serves whichever sends its
// request first: a client that connects and sends nothing holds no other
// one up, and is closed without a reply when its read deadline (3 s)
// passes.  At most kMaxWaitingConnections wait; a newer one closes the
// longest-waiting one.
#ifndef APP_WEB_PANEL_H
#define APP_WEB_PANEL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern std::atomic<int> EnableDebugPHP;

class CPHPSender {
 public:
  // The request buffer: a request of up to this many bytes is taken whole;
  // the rest of a longer one is not read.
  static constexpr int kRequestBytes = 2048;
  // How long a connection may wait before its request has arrived, and how
  // long a reply may take to leave.
  static constexpr int kReadDeadlineMs = 3000;
  static constexpr int kSendDeadlineMs = 3000;
  // Connections waiting for their request at once.
  static constexpr size_t kMaxWaitingConnections = 512;

  CPHPSender(int port, std::string listenAddress, std::vector<uint32_t> allowedPeers);
  virtual ~CPHPSender();
  CPHPSender(const CPHPSender&) = delete;
  CPHPSender& operator=(const CPHPSender&) = delete;

  // Starts the listener thread (once the handler is whole).
  void Start();
  // Asks the thread to end and waits for it; idempotent.
  void Stop();
  bool Running() const { return running_.load(); }
  // The port the listening socket is bound to (0 while none).
  int BoundPort() const { return boundPort_.load(); }
  // Failed attempts to open the listening socket so far.
  int OpenFailures() const { return openFailures_.load(); }

  // Handles one request; non-zero: send the reply text.
  virtual int MessageReceived(char* request) = 0;

  void clearValues() { reply_.clear(); }
  int addValue(const std::string& name, const std::string& value);
  const std::string& Reply() const { return reply_; }

 private:
  void ThreadFunc();
  int OpenListenSocket(int delayMs);  // -1 when stopped before it opened
  bool WaitStop(int ms);              // true when asked to stop
  bool PeerAllowed(uint32_t hostOrderAddress) const;
  void AcceptWaiting();
  void Serve(int connection);
  void SendWhole(int connection, const unsigned char* data, size_t size);

  // A connection accepted and waiting for its request (the thread's own).
  struct Waiting {
    int fd;
    int64_t deadlineMs;
  };

  const int port_;
  const std::string listenAddress_;
  const std::vector<uint32_t> allowed_;
  std::atomic<int> stop_{0};
  std::atomic<bool> running_{false};
  std::atomic<int> boundPort_{0};
  std::atomic<int> openFailures_{0};
  int listen_ = -1;  // the thread's own
  std::vector<Waiting> waiting_;  // the thread's own, oldest first
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::string reply_;
};

class CPHP_lcd : public CPHPSender {
 public:
  using CPHPSender::CPHPSender;
  ~CPHP_lcd() override { Stop(); }
  int MessageReceived(char* request) override;

 private:
  void PathWalk(const char* path, int mode);
};

// The request as it may be logged: values of secret keys replaced by "***".
std::string RedactPanelRequest(const char* request);
// Parses "PHPAllowList" text (blanks or commas between IPv4 addresses);
// false when an entry is no address (the whole list is then refused).
bool ParseAllowList(const std::string& text, std::vector<uint32_t>* out);
// The longest "PHPAllowList" text the panel reads (about 500 addresses); a
// longer list is refused whole, as a cut one could end in part of an
// address that names another host.
constexpr size_t kAllowListBytes = 8192;

// The server of the program (null when there is none).
CPHP_lcd* PhpServer();
// Creates the server from the settings; 1 when one runs.
int InitPhpLCD();
int ClosePhpLCD();

#endif  // APP_WEB_PANEL_H
