#include "app/receiver/packet_order.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/little_endian.h"
#include "transport/fec/erasure_code.h"
#include "transport/fec/fec.h"
#include "transport/kl_rtp.h"

namespace {

constexpr int kXorHeader = 5;      // first sequence, data count, XOR of the lengths
constexpr int kErasureHeader = 6;  // first sequence, data count, parity index, block size
constexpr int kLengthPrefix = 2;   // an erasure block starts with its packet's length
// Erasure decoding costs up to k x k x S: a group whose restore failed is
// tried again only a few times (as more of it arrives), however many
// packets a broken or hostile sender adds to it.
constexpr int kMostErasureAttempts = 4;
// Parity packets kept for groups still open (far more than any interleave
// block holds).
constexpr size_t kMostParities = 1024;

uint16_t Distance(uint16_t from, uint16_t to) { return static_cast<uint16_t>(to - from); }

}  // namespace

struct PacketOrder::Slot {
  enum class State : uint8_t { kMissing, kHeld, kHandedOn, kGivenUp };
  int32_t sequence = -1;  // the number held here, -1 none
  State state = State::kHandedOn;
  std::vector<uint8_t> plain;  // the packet; empty when it cannot be read or is not here
  int64_t since = 0;           // missing: when the packet that showed the gap arrived
  bool restored = false;       // held as the parity gave it
};

struct PacketOrder::Parity {
  int type = 0;
  uint8_t streamId = 0;
  uint16_t start = 0;  // the group's first data packet
  int count = 0;       // its data packets
  int index = 0;       // erasure: the parity index
  int blockSize = 0;   // erasure: S
  std::vector<uint8_t> payload;
  int attempts = 0;
  bool SameGroup(const Parity& other) const {
    return type == other.type && start == other.start && count == other.count;
  }
};

PacketOrder::PacketOrder(PacketSink* sink) : sink_(sink), slots_(std::make_unique<Slot[]>(kRemembered)) {}

PacketOrder::~PacketOrder() = default;

PacketOrder::Slot& PacketOrder::At(uint16_t sequence) { return slots_[sequence % kRemembered]; }

bool PacketOrder::Pending() const { return started_ && Distance(oldest_, static_cast<uint16_t>(newest_ + 1)) != 0; }

int PacketOrder::NextAfterNewest() const { return started_ ? static_cast<uint16_t>(newest_ + 1) : -1; }

void PacketOrder::Reset() {
  started_ = false;
  parities_.clear();
  for (int i = 0; i < kRemembered; ++i) slots_[i] = Slot{};
}

void PacketOrder::Add(uint16_t sequence, std::vector<uint8_t> plain, int64_t arrivalMs) {
  if (!started_) {
    started_ = true;
    oldest_ = sequence;
    newest_ = static_cast<uint16_t>(sequence - 1);
  }
  const uint16_t ahead = Distance(oldest_, sequence);
  if (ahead >= 0x8000) {
    // Behind every open gap: handed on or given up already.
    Slot& slot = At(sequence);
    ++counts_.resent;
    if (slot.sequence == sequence && slot.state == Slot::State::kGivenUp) {
      // It came after all: not lost, but too late to be used.
      --counts_.lost;
      slot.state = Slot::State::kHandedOn;
      slot.plain = std::move(plain);
      TryRestoring(sequence, false);
    }
    return;
  }
  const uint16_t pending = Distance(oldest_, static_cast<uint16_t>(newest_ + 1));
  if (ahead < pending) {
    Slot& slot = At(sequence);
    if (slot.state == Slot::State::kHeld && slot.restored) {
      // Restored while it was only late (groups interleaved): it came.
      --counts_.restored;
      ++counts_.outOfOrder;
      slot.restored = false;
      return;
    }
    if (slot.state != Slot::State::kMissing) {
      ++counts_.resent;  // seen again
      return;
    }
    ++counts_.outOfOrder;
    slot.state = Slot::State::kHeld;
    slot.plain = std::move(plain);
  } else {
    // Beyond the newest: the numbers between are missing from now on.
    while (Distance(oldest_, sequence) >= kReorderWindow) GiveUpOldest();
    for (uint16_t n = static_cast<uint16_t>(newest_ + 1); n != sequence; ++n)
      At(n) = Slot{n, Slot::State::kMissing, {}, arrivalMs};
    At(sequence) = Slot{sequence, Slot::State::kHeld, std::move(plain), arrivalMs};
    newest_ = sequence;
  }
  Remember(At(sequence).plain);
  TryRestoring(sequence, !At(sequence).plain.empty() &&
                             (At(sequence).plain[3] == PT_FEC_XOR || At(sequence).plain[3] == PT_FEC_ERASURE));
  HandOnReady();
}

void PacketOrder::GiveUpOldest() {
  if (!Pending()) {
    // A number never seen, passed over by a far jump.
    At(oldest_) = Slot{oldest_, Slot::State::kGivenUp, {}, 0};
    ++counts_.lost;
    newest_ = oldest_;
    ++oldest_;
    return;
  }
  Slot& slot = At(oldest_);
  if (slot.state == Slot::State::kHeld) {
    sink_->Deliver(slot.plain);
    slot.state = Slot::State::kHandedOn;
  } else {
    slot.state = Slot::State::kGivenUp;
    ++counts_.lost;
  }
  ++oldest_;
  HandOnReady();
}

void PacketOrder::HandOnReady() {
  while (Pending() && At(oldest_).state == Slot::State::kHeld) {
    Slot& slot = At(oldest_);
    sink_->Deliver(slot.plain);
    slot.state = Slot::State::kHandedOn;
    ++oldest_;
  }
}

void PacketOrder::GiveUpWaitingSince(int64_t nowMs, int waitMs) {
  while (Pending() && At(oldest_).state == Slot::State::kMissing && nowMs - At(oldest_).since > waitMs)
    GiveUpOldest();
}

void PacketOrder::Flush() {
  while (Pending()) GiveUpOldest();
}

void PacketOrder::Remember(const std::vector<uint8_t>& plain) {
  // Groups whose packets are forgotten can no longer be restored.
  std::erase_if(parities_, [this](const Parity& p) {
    return Distance(p.start, newest_) >= kRemembered - kReorderWindow;
  });
  if (plain.size() < static_cast<size_t>(KL_RTP_SIZE)) return;
  const int type = plain[3];
  if (type != PT_FEC_XOR && type != PT_FEC_ERASURE) return;
  const uint8_t* payload = plain.data() + KL_RTP_SIZE;
  const int length = static_cast<int>(plain.size()) - KL_RTP_SIZE;
  Parity p;
  p.type = type;
  p.streamId = plain[2];
  if (type == PT_FEC_XOR) {
    if (length <= kXorHeader) return;
    p.count = payload[2];
  } else {
    if (length <= kErasureHeader) return;
    p.count = payload[2];
    p.index = payload[3];
    p.blockSize = GetLE_WORD(payload + 4);
    // The parity bytes fill at most one block of the group.
    if (p.blockSize < kLengthPrefix + KL_RTP_SIZE || p.blockSize > FEC_BLOCK_SIZE ||
        length - kErasureHeader > p.blockSize)
      return;
  }
  if (p.count < 1) return;
  p.start = static_cast<uint16_t>(GetLE_WORD(payload));
  p.payload.assign(payload, payload + length);
  if (parities_.size() >= kMostParities) parities_.erase(parities_.begin());
  parities_.push_back(std::move(p));
}

void PacketOrder::TryRestoring(uint16_t sequence, bool isParity) {
  // The groups the packet belongs to (or, for a parity packet, its own),
  // each once; restoring one may end others' parities' lives, so each is
  // looked up again before it is tried.
  struct Group {
    int type;
    uint16_t start;
    int count;
  };
  std::vector<Group> groups;
  for (size_t i = 0; i < parities_.size(); ++i) {
    const Parity& p = parities_[i];
    const bool member = Distance(p.start, sequence) < static_cast<uint16_t>(p.count);
    const bool added = isParity && i + 1 == parities_.size();
    if (!member && !added) continue;
    bool listed = false;
    for (const Group& g : groups) listed = listed || (g.type == p.type && g.start == p.start && g.count == p.count);
    if (!listed) groups.push_back({p.type, p.start, p.count});
  }
  for (const Group& g : groups) {
    auto it = std::find_if(parities_.begin(), parities_.end(), [&g](const Parity& p) {
      return p.type == g.type && p.start == g.start && p.count == g.count;
    });
    if (it != parities_.end()) RestoreGroup(*it);
  }
}

void PacketOrder::RestoreGroup(const Parity& group) {
  std::vector<int> wanted;
  for (int i = 0; i < group.count; ++i) {
    const uint16_t m = static_cast<uint16_t>(group.start + i);
    const Slot& slot = At(m);
    // Not here yet (or forgotten), or here but unreadable: nothing can be
    // restored from the group for now.
    if (slot.sequence != m) return;
    const bool here = slot.state == Slot::State::kHeld || slot.state == Slot::State::kHandedOn;
    if (here && slot.plain.empty()) return;
    if (!here) wanted.push_back(i);
  }
  const Parity first = group;  // the group's parities are erased below
  auto done = [this, &first] { std::erase_if(parities_, [&first](const Parity& p) { return p.SameGroup(first); }); };
  if (wanted.empty()) {
    done();
    return;
  }

  if (first.type == PT_FEC_XOR) {
    if (wanted.size() != 1) return;
    std::vector<uint8_t> parity = first.payload;
    int length = GetLE_WORD(parity.data() + 3);
    for (int i = 0; i < first.count; ++i) {
      if (i == wanted[0]) continue;
      const std::vector<uint8_t>& packet = At(static_cast<uint16_t>(first.start + i)).plain;
      // A packet longer than the parity's area is of another group.
      if (FEC_P_Restore(parity.data(), static_cast<int>(parity.size()), packet.data(),
                        static_cast<int>(packet.size())) == nullptr) {
        done();
        return;
      }
      length ^= static_cast<int>(packet.size());
    }
    if (length <= static_cast<int>(parity.size()) - kXorHeader)
      Restored(first, static_cast<uint16_t>(first.start + wanted[0]), parity.data() + kXorHeader, length);
    done();
    return;
  }

  // The erasure code: any k of the group's data and parity blocks.
  std::vector<Parity*> parities;
  int S = 0;
  for (Parity& p : parities_) {
    if (!p.SameGroup(first)) continue;
    bool again = false;
    for (const Parity* q : parities) again = again || q->index == p.index;
    if (again) continue;
    parities.push_back(&p);
    S = std::max(S, p.blockSize);
  }
  if (parities.size() < wanted.size()) return;
  Parity& counter = *parities.front();
  if (++counter.attempts > kMostErasureAttempts) return;
  const int k = first.count;
  std::vector<std::vector<uint8_t>> blocks(static_cast<size_t>(k), std::vector<uint8_t>(static_cast<size_t>(S), 0));
  std::vector<std::vector<uint8_t>> rebuilt(wanted.size(), std::vector<uint8_t>(static_cast<size_t>(S), 0));
  std::vector<unsigned char*> inputs(static_cast<size_t>(k));
  std::vector<unsigned char*> outputs(static_cast<size_t>(k), nullptr);
  std::vector<int> indices(static_cast<size_t>(k));
  size_t nextParity = 0, nextWanted = 0;
  for (int i = 0; i < k; ++i) {
    std::vector<uint8_t>& block = blocks[static_cast<size_t>(i)];
    if (nextWanted < wanted.size() && wanted[nextWanted] == i) {
      const Parity& p = *parities[nextParity++];
      std::copy(p.payload.begin() + kErasureHeader, p.payload.end(), block.begin());
      indices[static_cast<size_t>(i)] = k + p.index;
      outputs[static_cast<size_t>(i)] = rebuilt[nextWanted++].data();
    } else {
      const std::vector<uint8_t>& packet = At(static_cast<uint16_t>(first.start + i)).plain;
      if (packet.size() + kLengthPrefix > static_cast<size_t>(S)) {
        done();  // a block longer than the group's: not this group's packet
        return;
      }
      PutLE_WORD(block.data(), static_cast<int>(packet.size()));
      std::copy(packet.begin(), packet.end(), block.begin() + kLengthPrefix);
      indices[static_cast<size_t>(i)] = i;
    }
    inputs[static_cast<size_t>(i)] = block.data();
  }
  if (Decoder_FEC_Erasure(inputs.data(), outputs.data(), indices.data(), k, S) <= 0) return;
  for (size_t w = 0; w < wanted.size(); ++w) {
    const int length = GetLE_WORD(rebuilt[w].data());
    if (length <= S - kLengthPrefix)
      Restored(first, static_cast<uint16_t>(first.start + wanted[w]), rebuilt[w].data() + kLengthPrefix, length);
  }
  done();
}

void PacketOrder::Restored(const Parity& group, uint16_t sequence, const uint8_t* bytes, int length) {
  // What the parity gives must be the packet it stands for.
  if (length < KL_RTP_SIZE || GetLE_WORD(bytes) != sequence || bytes[2] != group.streamId) return;
  Slot& slot = At(sequence);
  if (slot.sequence != sequence) return;
  if (slot.state == Slot::State::kMissing) {
    slot.state = Slot::State::kHeld;
  } else if (slot.state == Slot::State::kGivenUp) {
    --counts_.lost;  // restored after it was given up: too late to be used
    slot.state = Slot::State::kHandedOn;
  } else {
    return;
  }
  slot.plain.assign(bytes, bytes + length);
  slot.restored = true;
  ++counts_.restored;
}
