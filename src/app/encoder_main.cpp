// The encoder program.  It starts the system layer and its millisecond
// tick; the capture, codec, transport and shell start here as they land.
#include <cstdio>

#include "base/system_layer.h"
#include "base/system_tick.h"

int main() {
  StartSystemTimer();
  DWORD started = timeGetTime();
  Sleep(20);
  std::printf("Kelvarine Encoder: system layer running, tick %u ms\n",
              static_cast<unsigned>(timeGetTime() - started));
  return 0;
}
