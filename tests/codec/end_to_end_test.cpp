// The codec end to end: I, P, refresh and skip frames coded by the frame
// coders through the compress loop, cut into packets, reassembled and
// decoded back to exactly the encoder's reconstruction.
#include <gtest/gtest.h>

#include "codec/end_to_end_fixture.h"

TEST(EndToEnd, SmallPanDecodesToTheEncodersReconstruction) {
  const Sequence seq = PanSequence(176, 144, 0, 12);
  RunSettings settings;
  settings.bitrate = 1000;
  const RunResult r = RunEndToEnd(seq, settings);
  ASSERT_EQ(r.types.size(), 12u);
  EXPECT_EQ(r.types[0], kFrameI);
  int predicted = 0;
  for (int t : r.types) predicted += t == kFrameP ? 1 : 0;
  EXPECT_GT(predicted, 5);
  EXPECT_EQ(r.mismatches, 0);
}
