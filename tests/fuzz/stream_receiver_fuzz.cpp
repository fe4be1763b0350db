// Fuzz target over the local stream receiver's handling of datagrams: the
// transport header checks, the collection of a frame's video packets by
// type and counter, and the rebuilding and decoding of the collected frames
// on one decoder per slice (which the frame decoder target, one unsliced
// decoder, does not reach). The input is a list of datagrams, each a 16-bit
// length and its bytes, copied to exact-size buffers so that a read past
// one trips the address sanitizer; a receiver of 96x64 pictures takes them
// and flushes the last frame. Seeds: frames of our encoder's test pictures
// split into packets behind transport headers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/receiver/stream_receiver.h"
#include "base/little_endian.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StreamReceiver receiver(96, 64);
  size_t at = 0;
  while (size - at >= 2) {
    const size_t length = static_cast<size_t>(GetLE_WORD(data + at)) % 4096;
    at += 2;
    if (length > size - at) break;
    const std::vector<uint8_t> datagram(data + at, data + at + length);
    at += length;
    receiver.Datagram(datagram.data(), static_cast<int>(datagram.size()));
  }
  receiver.Flush();
  return 0;
}
