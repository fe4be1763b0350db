// The encoder program.  With --gui (and a display) it shows the preview
// window, the control window and the menu bar and runs the run loop on the
// windowed front end's event loop.  Headless (the default, or with
// --headless) the same program runs over the shell's model alone: the
// front-panel lines on the console, the web panel answering, dialogs and
// alerts answered by their default buttons.  --settings FILE selects a
// property-list settings file.  Both are put together by AssembleProgram.
// SIGINT and SIGTERM end it through the quit path: capture stopped, record
// file closed, network closed, exit 0.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/program/encoder_app.h"
#include "app/panels/encoder_panel_menu.h"
#include "app/program/app_settings.h"
#include "app/program/program_assembly.h"
#ifdef KLV_GUI
#include "app/gui/qt_shell.h"
#endif
#include "base/log.h"
#include "base/settings.h"
#include "base/version.h"
#include "codec/dispatch.h"
#include "control/model_setup.h"
#include "host/run_loop.h"
#include "transport/transport_settings.h"

namespace {

void Usage() {
  std::printf(
      "usage: kelvarine_encoder [--headless | --gui] [--settings FILE]\n"
      "  --headless       run without windows (the default without a display)\n"
      "  --gui            the preview and control windows and the menu bar\n"
      "  --settings FILE  use FILE (a property list) as the settings store\n");
}

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM are taken by one thread, which quits the run loop;
  // every other thread keeps them blocked. Blocked first of all, so that
  // one that comes while the program starts up quits it in order too.
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGINT);
  sigaddset(&quitSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // The settings store is read, and reports what it finds, before the log
  // file and the console exist: those lines wait for them.
  HoldEarlyLogLines();
  const char* settings = nullptr;
  bool gui = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--headless")) {
      gui = false;
    } else if (!strcmp(argv[i], "--gui")) {
      gui = true;
    } else if (!strcmp(argv[i], "--settings") && i + 1 < argc) {
      settings = argv[++i];
    } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "kelvarine_encoder: unknown argument %s\n", argv[i]);
      Usage();
      return 2;
    }
  }

  // Blocks up to 32 MiB come from the heap and stay there when freed.  The
  // capture path takes and frees blocks of a frame's size for every
  // frame (4 MB at 1080 lines): mapped afresh each time, as they were with
  // a low threshold, every page of every frame was a fault that the system
  // answered with a cleared page (measured at 1080p30: 1.37 cores with the
  // low threshold, 0.79 with this one).  The trim threshold keeps such a
  // block when it is the heap's last one.  The large buffers that every
  // restart frees and takes again do not stay behind: the codec arenas and
  // the ring's pictures are mappings of their own, the audio slots and the
  // packet ring are larger than 32 MiB, and closing the codec gives the
  // heaps' free pages back (malloc_trim).  (With the allocator's own,
  // moving threshold the resident size had roughly doubled over a few
  // restarts.)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);

  // The kernel families first, before any thread that codes or sends.
  CodecInitCPUDependentPointers();

  MainRunLoop().SetMainThread();
  static std::atomic<bool> exiting{false};
  std::thread signalThread([quitSignals] {
    int received = 0;
    sigwait(&quitSignals, &received);
    if (exiting.load()) return;
    PrintLogEcho("Signal %d: quitting\n", received);
    MainRunLoop().Quit();
  });
  // The signal thread ends before main does (it uses the run loop, which
  // ends with the process): woken by a signal of its own when none came.
  auto endSignalThread = [&signalThread] {
    exiting.store(true);
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
  };

  if (settings) SetApplicationPList(settings);
  PrintLogEcho("Kelvarine Nortavex\n");
  PrintLogEcho("VERSION: %s BLD DATE:%s", GetSoftwareVersion(), kBuildDateText);
  SetProfInt("LOG", 1);
  CheckStartLog();
  PrintLogEcho("Kelvarine Nortavex for Mac OS X. Starting up...\n");
#ifdef KLV_GUI
  if (gui && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    PrintLogEcho("No display for the windows; running headless\n");
    gui = false;
  }
#else
  if (gui) PrintLogEcho("The windowed front end is not part of this build; running headless\n");
  gui = false;
#endif
  isHDTVCapable = 1;
  if (def_max_bitrate) def_max_bitrate = 6000;

  ProgramOptions options;
#ifdef KLV_GUI
  if (gui) {
    options.frontEnd = &QtFrontEnd();
    // A display that goes away (its server ended, as by the same Ctrl-C
    // under xvfb-run) leaves the encoder streaming without windows until it
    // is told to quit, then the same shut-down follows.
    GuiOnDisplayLost([&endSignalThread] {
      PrintLogEcho("The display went away: the encoder runs on without windows\n");
      MainRunLoop().Run();
      ShutdownEncoderApp();
      DisposeBroadcastData();
      endSignalThread();
      return 0;
    });
  }
#endif
  AssembleProgram(options);
  const int status = RunProgram(argc, argv);
  endSignalThread();
  return status;
}
