// Two-reference pair search: the pair of vectors, one into each reference,
// whose averaged 16x16 predictions best match a macroblock.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "codec/motion_search.h"
#include "codec/motion_search_rules.h"
#include "motion/block_error_kernels.h"
#include "motion/halfpel_kernels.h"

namespace {

using motion_search::kZero;

// Floor mean of two components (this search rounds halves down).
int FloorMean(int a, int b) { return (a + b) >> 1; }

// Errors measured in the current search: its neighbour pairs often repeat,
// and a walk's next pass starts where its last failed pass looked (about
// one pair in four comes back). Direct-mapped, one table a thread; an entry
// counts only under the stamp of the search that made it, so a new search
// clears nothing. The stamp sits in the bits above the key, so one
// comparison tests both.
struct MeasuredPairs {
  static constexpr int kEntries = 64;
  static constexpr int kKeyBits = 52;  // the four components of a legal pair (0..8191), 13 bits each
  static constexpr uint64_t kStamps = uint64_t{1} << (64 - kKeyBits);
  struct Entry {
    uint64_t tag;  // key | stamp << kKeyBits; the stamp is never 0
    int error;
  };
  Entry entries[kEntries] = {};
  uint64_t lastStamp = 0;

  // The new search's stamp, shifted into place.
  uint64_t NewStamp() {
    if (++lastStamp == kStamps) {  // wrapped: the oldest entries would count again
      for (Entry& e : entries) e.tag = 0;
      lastStamp = 1;
    }
    return lastStamp << kKeyBits;
  }
  // Multiplicative hashing of the key: its top six bits pick the entry.
  static Entry& Slot(MeasuredPairs& table, uint64_t key) {
    return table.entries[(key * 0x9E3779B97F4A7C15ull) >> 58];
  }
};

thread_local MeasuredPairs measuredPairs;

class PairSearch {
 public:
  PairSearch(const uint8_t* ref1, const uint8_t* ref2, int width, int height, const uint8_t* current, int X,
             int Y, int bias)
      : width_(width),
        bounds_(motion_search::NormalBounds(width, height, X, Y)),
        inner_(Inner(bounds_)),
        origin1_(Origin(ref1, width, X, Y)),
        origin2_(Origin(ref2, width, X, Y)),
        current_(current),
        bias_(bias),
        measured_(measuredPairs),
        stamp_(measured_.NewStamp()) {}

  // One vector of a pair: its components and its half of the key, which
  // also carries its legality under the normal rule (the bounds of the
  // macroblock), its half-pel table entry and its sample's address in its
  // reference (read only for a legal vector). The address is kept as a
  // number: an illegal vector's may lie outside the reference, and a
  // measure then only converts it back, with nothing to add.
  struct Side {
    int x, y;
    uint32_t key;  // x | y << 13 for a legal vector (components 0..8191), else kIllegal
    int entry;     // half-pel table entry
    uintptr_t at;  // the rounded-up sample's address (a legal vector's)
  };
  static constexpr uint32_t kIllegal = 1u << 31;
  Side First(int vx, int vy) const { return MakeSide(origin1_, vx, vy); }
  Side Second(int vx, int vy) const { return MakeSide(origin2_, vx, vy); }

  // Each legal pair measured once a search; the measuring may stop once
  // the error reaches `limit` (PairErrorFn). A pair stopped short keeps its
  // part as its error: the part failed the bound then, and the bound only
  // falls, so it fails again wherever it comes back.
  static uint64_t PairKey(const Side& a, const Side& b) {
    return static_cast<uint64_t>(a.key) | static_cast<uint64_t>(b.key) << 26;
  }
  int Error(const Side& a, const Side& b, int limit) const {
    if (((a.key | b.key) & kIllegal) != 0) return kSearchIllegalError;
    const uint64_t key = PairKey(a, b);
    MeasuredPairs::Entry& entry = MeasuredPairs::Slot(measured_, key);
    if (entry.tag == (key | stamp_)) return entry.error;
    return Measure(a, b, key, limit, entry);
  }
  // Whether any pair can still be taken: no error is below zero, so once
  // the best is within the bias every candidate fails and none need be
  // measured (the start pair's error is often that small on still areas).
  bool CanImprove() const { return limit_ > 0; }
  // A candidate pair after the first: taken when error + bias < best, that
  // is error < limit_; no need to measure past the limit. Not tested with
  // CanImprove() first: at a limit of 0 no error is below it, so nothing is
  // taken either way (the measuring then stops after four rows, and the
  // limit stays 0 for the rest of the search), and the test cost more on
  // every offer than the measures it spares, which almost never happen.
  bool Offer(Side a, Side b) {
    const int e = Error(a, b, limit_);
    if (e >= limit_) return false;
    Keep(a, b, e);
    return true;
  }
  // Offer() of a pair that may be the best one itself, which is never
  // taken again (its error is at least the limit): the neighbours'
  // vectors often coincide with the best pair's, and two comparisons of
  // keys cost less than the table's look-up.
  bool OfferUnlessBest(Side a, Side b) {
    if (a.key == first_.key && b.key == second_.key) return false;
    return Offer(a, b);
  }
  // The search's first pair, measured whole: the table holds nothing under
  // the search's stamp yet, so it is not looked up.
  void Start(Side a, Side b) {
    int e = kSearchIllegalError;
    if (((a.key | b.key) & kIllegal) == 0) {
      const uint64_t key = PairKey(a, b);
      e = Measure(a, b, key, std::numeric_limits<int>::max(), MeasuredPairs::Slot(measured_, key));
    }
    Keep(a, b, e);
  }
  // Walks one vector of the pair (Which = 0: first, 1: second) in steps of
  // one half sample while `more(steps)` holds, the other vector staying as
  // it is; returns whether a pass succeeded. Each successful pass costs one
  // step.
  template <int Which, typename More>
  bool Walk(int* steps, More more) {
    enum { kNone = -1 };
    static const int kDx[4] = {-1, 1, 0, 0};
    static const int kDy[4] = {0, 0, -1, 1};
    bool any = false;
    unsigned back = 0;  // bit d: direction d leads back to the last pass's base
    for (;;) {
      const Side base = Which == 0 ? first_ : second_;
      int success = kNone;
      if (((first_.key | second_.key) & kIllegal) == 0 && inner_.Contains(base.x, base.y)) {
        // Every neighbour legal (the usual case): each one's pair key is
        // the pass's pair key stepped, with no legality to work out.
        const Side fixed = Which == 0 ? second_ : first_;
        const uint64_t key = PairKey(first_, second_);
        if (back == 0) {
          // All four to be offered (a walk's first pass, by far the most
          // common): measured together against the pass's limit, then
          // taken in turn.
          success = OfferLegalNeighbours<Which>(base, fixed, key);
        } else {
#pragma GCC unroll 4
          for (int dir = 0; dir < 4; ++dir) {
            if ((back >> dir) & 1) continue;
            if (OfferLegalNeighbour<Which>(base, fixed, key, kDx[dir], kDy[dir])) success = dir;
          }
        }
      } else {
        // Unrolled: each direction's displacement is then a constant.
#pragma GCC unroll 4
        for (int dir = 0; dir < 4; ++dir) {
          if ((back >> dir) & 1) continue;
          const Side moved = Neighbour(base, kDx[dir], kDy[dir]);
          const bool taken = Which == 0 ? Offer(moved, second_) : Offer(first_, moved);
          if (taken) success = dir;
        }
      }
      if (success == kNone) return any;
      any = true;
      back = 1u << (success ^ 1);  // the directions go in opposite pairs: left, right; up, down
      --*steps;
      if (!more(*steps)) return any;
    }
  }
  const Side& first() const { return first_; }
  const Side& second() const { return second_; }
  int best() const { return best_; }

 private:
  // Where a reference's samples are counted from for a vector: components
  // start at -2048 samples, so (Y - 2048) rows and X - 2048 columns from
  // the reference's start.
  static uintptr_t Origin(const uint8_t* ref, int width, int X, int Y) {
    return reinterpret_cast<uintptr_t>(ref) +
           static_cast<uintptr_t>(static_cast<ptrdiff_t>(Y - 2048) * width + (X - 2048));
  }
  // The sample at the rounded-up position, as the half-pel kernels
  // address it: the whole part plus the half flag of a component is
  // (v + 1) >> 1 (worked out unsigned, the components of a legal vector
  // being 0..8191: no sign extension). Worked out with the key: a side
  // enters several pairs (the best pair's two above all), each measured
  // pair would otherwise work out both of its sides again.
  Side MakeSide(uintptr_t origin, int vx, int vy) const {
    const uint32_t key = static_cast<uint32_t>(vx) | static_cast<uint32_t>(vy) << 13;
    const unsigned row = (static_cast<unsigned>(vy) + 1) >> 1;
    const unsigned column = (static_cast<unsigned>(vx) + 1) >> 1;
    return {vx, vy, bounds_.Contains(vx, vy) ? key : kIllegal, HalfPelEntry(vx, vy),
            origin + static_cast<uintptr_t>(static_cast<ptrdiff_t>(row) * width_ + column)};
  }
  // The side half a sample from `base` (dx, dy: -1, 0 or 1, one of them
  // 0), its entry and offset worked out from the base's: a step flips the
  // half flag of one component, and as (v + 1) >> 1 - (v >> 1) is v & 1,
  // a step down from v moves the sample back by v & 1 and a step up to v
  // forward by v & 1. Exact whenever the neighbour is legal: its base's
  // components are then within -1 .. 8192, where the unsigned form of
  // (v + 1) >> 1 is the true one.
  Side Neighbour(const Side& base, int dx, int dy) const {
    const int vx = base.x + dx;
    const int vy = base.y + dy;
    const uint32_t key = static_cast<uint32_t>(vx) | static_cast<uint32_t>(vy) << 13;
    return {vx, vy, bounds_.Contains(vx, vy) ? key : kIllegal, base.entry ^ (dx != 0 ? 1 : 2),
            NeighbourAt(base, dx, dy)};
  }
  uintptr_t NeighbourAt(const Side& base, int dx, int dy) const {
    const uintptr_t down = static_cast<uintptr_t>(width_);
    uintptr_t at = base.at;
    if (dx < 0) at -= base.x & 1;
    if (dx > 0) at += (base.x + 1) & 1;
    if (dy < 0) at -= (base.y & 1) != 0 ? down : 0;
    if (dy > 0) at += ((base.y + 1) & 1) != 0 ? down : 0;
    return at;
  }
  // Offer() of the neighbour (dx, dy) of `base`, the moving vector of the
  // pair with `fixed` whose key is `pairKey`, both legal and the neighbour
  // legal as well (its key then SteppedKey()).
  template <int Which>
  bool OfferLegalNeighbour(const Side& base, const Side& fixed, uint64_t pairKey, int dx, int dy) {
    const uint64_t key = SteppedKey<Which>(pairKey, dx, dy);
    MeasuredPairs::Entry& entry = MeasuredPairs::Slot(measured_, key);
    int e;
    if (entry.tag == (key | stamp_)) {
      e = entry.error;
    } else {
      const uintptr_t at = NeighbourAt(base, dx, dy);
      const int movedEntry = base.entry ^ (dx != 0 ? 1 : 2);
      const uintptr_t first = Which == 0 ? at : fixed.at;
      const uintptr_t second = Which == 0 ? fixed.at : at;
      const int entries = Which == 0 ? movedEntry << 2 | fixed.entry : fixed.entry << 2 | movedEntry;
      e = MeasureAt(first, second, entries, key, limit_, entry);
    }
    if (e >= limit_) return false;
    KeepNeighbour<Which>(base, fixed, dx, dy, e);
    return true;
  }
  // The key of the pair whose moving vector (Which) is stepped by (dx, dy)
  // from the pair of key `pairKey`: one component's field stepped by one
  // (the components being 0..8191, no field carries into the next).
  template <int Which>
  static uint64_t SteppedKey(uint64_t pairKey, int dx, int dy) {
    const int64_t step = dx != 0 ? dx : dy * (int64_t{1} << 13);
    return pairKey + (static_cast<uint64_t>(step) << (Which == 0 ? 0 : 26));
  }
  // Keep() of the neighbour (dx, dy) of the moving vector `base` with `fixed`.
  template <int Which>
  void KeepNeighbour(const Side& base, const Side& fixed, int dx, int dy, int error) {
    const Side moved = Neighbour(base, dx, dy);
    if (Which == 0) {
      Keep(moved, fixed, error);
    } else {
      Keep(fixed, moved, error);
    }
  }
  // OfferLegalNeighbour() of all four neighbours of `base` in turn, all
  // four measured in one call against the limit the pass began with,
  // whether or not the table holds them. A limit only falls as pairs are
  // taken, so when the call stops short (every part at or above the
  // pass's limit) none would have been taken, and each part kept fails
  // again wherever its pair comes back; otherwise the errors are whole and
  // are taken in turn as when offered one by one. The table may then hold
  // other parts of the same pairs: those too only ever fail. Returns the
  // last direction taken, or -1.
  template <int Which>
  int OfferLegalNeighbours(const Side& base, const Side& fixed, uint64_t pairKey) {
    static const int kDx[4] = {-1, 1, 0, 0};
    static const int kDy[4] = {0, 0, -1, 1};
    int errors[4];
    GetPairNeighbourErrors16x16(reinterpret_cast<const uint8_t*>(fixed.at), reinterpret_cast<const uint8_t*>(base.at),
                                current_, width_, base.entry << 2 | fixed.entry, limit_, errors);
    int taken = -1;
#pragma GCC unroll 4
    for (int dir = 0; dir < 4; ++dir) {
      const uint64_t key = SteppedKey<Which>(pairKey, kDx[dir], kDy[dir]);
      MeasuredPairs::Slot(measured_, key) = {key | stamp_, errors[dir]};
      if (errors[dir] >= limit_) continue;
      KeepNeighbour<Which>(base, fixed, kDx[dir], kDy[dir], errors[dir]);
      taken = dir;
    }
    return taken;
  }
  // A legal pair not in the table: both references are read in place at
  // the candidates' positions (no prediction is formed in a buffer first)
  // and the error kept in the pair's entry.
  int Measure(const Side& a, const Side& b, uint64_t key, int limit, MeasuredPairs::Entry& entry) const {
    return MeasureAt(a.at, b.at, a.entry << 2 | b.entry, key, limit, entry);
  }
  // Measure() from the two samples' addresses and entries alone.
  int MeasureAt(uintptr_t first, uintptr_t second, int entries, uint64_t key, int limit,
                MeasuredPairs::Entry& entry) const {
    const int e = GetPairError16x16(reinterpret_cast<const uint8_t*>(first), reinterpret_cast<const uint8_t*>(second),
                                    current_, width_, entries, limit);
    entry = {key | stamp_, e};
    return e;
  }

  void Keep(const Side& a, const Side& b, int error) {
    first_ = a;
    second_ = b;
    best_ = error;
    // best - bias, at least 0 (nothing below it) and at most the largest int.
    const int64_t limit = static_cast<int64_t>(error) - bias_;
    limit_ = static_cast<int>(std::clamp<int64_t>(limit, 0, std::numeric_limits<int>::max()));
  }

  // The vectors whose four neighbours are all within `bounds`.
  static motion_search::VectorBounds Inner(const motion_search::VectorBounds& bounds) {
    motion_search::VectorBounds inner;
    inner.firstX = bounds.firstX + 1;
    inner.countX = std::max(bounds.countX - 2, 0);
    inner.firstY = bounds.firstY + 1;
    inner.countY = std::max(bounds.countY - 2, 0);
    return inner;
  }

  int width_;
  motion_search::VectorBounds bounds_;
  motion_search::VectorBounds inner_;  // Inner(bounds_)
  uintptr_t origin1_, origin2_;  // of each reference: Origin()
  const uint8_t* current_;  // on a 16-byte boundary
  int bias_;
  MeasuredPairs& measured_;
  uint64_t stamp_;  // shifted above the key
  Side first_{};
  Side second_{};
  int best_ = kSearchIllegalError;
  int limit_ = 0;  // a pair is taken when its error is below this
};

// Steps 2 to 4 of the search, after its start pair (p1x, p1y, p2x, p2y).
void SearchFromStart(PairSearch& search, const MotionBlockStruct* record, int width, int X, int Y, int p1x,
                     int p1y, int p2x, int p2y) {
  using Side = PairSearch::Side;
  // 2. Both vectors zero.
  const Side zero1 = search.First(kZero, kZero);
  const Side zero2 = search.Second(kZero, kZero);
  if (!(p1x == kZero && p1y == kZero && p2x == kZero && p2y == kZero)) search.Offer(zero1, zero2);
  // 3. Pairs from the neighbours; a missing neighbour stands for the best
  // pair found so far.
  MotionBlockStruct local{};
  local.clusterVector16[0] = static_cast<int16_t>(search.first().x);
  local.clusterVector16[1] = static_cast<int16_t>(search.first().y);
  local.vx2 = static_cast<int16_t>(search.second().x);
  local.vy2 = static_cast<int16_t>(search.second().y);
  const MotionBlockStruct* Lf = X > 0 ? record - 2 : &local;
  const MotionBlockStruct* Up = Y > 0 ? record - 2 * (width / 8) : &local;
  const int lf1x = Lf->clusterVector16[0], lf1y = Lf->clusterVector16[1];
  const int lf2x = Lf->vx2, lf2y = Lf->vy2;
  const int up1x = Up->clusterVector16[0], up1y = Up->clusterVector16[1];
  const int up2x = Up->vx2, up2y = Up->vy2;
  const Side mean1 = search.First(FloorMean(lf1x, up1x), FloorMean(lf1y, up1y));
  const Side mean2 = search.Second(FloorMean(lf2x, up2x), FloorMean(lf2y, up2y));
  const Side up1 = search.First(up1x, up1y);
  const Side up2 = search.Second(up2x, up2y);
  const Side left1 = search.First(lf1x, lf1y);
  const Side left2 = search.Second(lf2x, lf2y);
  search.OfferUnlessBest(mean1, mean2);
  search.OfferUnlessBest(up1, up2);
  search.OfferUnlessBest(left1, left2);
  search.OfferUnlessBest(mean1, search.second());
  search.OfferUnlessBest(search.first(), mean2);
  search.OfferUnlessBest(up1, search.second());
  search.OfferUnlessBest(search.first(), up2);
  search.OfferUnlessBest(left1, search.second());
  search.OfferUnlessBest(search.first(), left2);
  if (!(search.second().x == kZero && search.second().y == kZero)) search.OfferUnlessBest(search.first(), zero2);
  if (!(search.first().x == kZero && search.first().y == kZero)) search.OfferUnlessBest(zero1, search.second());

  // 4. Half-sample refinement of the second, then the first vector, with a
  // budget of 64 steps.
  int steps = 64;
  for (;;) {
    bool improved = false;
    if (steps >= 5) improved |= search.Walk<1>(&steps, [](int s) { return s > 4; });
    --steps;  // spent also when the walk did not run
    if (steps >= 1) {
      improved |= search.Walk<0>(&steps, [](int s) { return s > 0; });
      --steps;  // ending the walk
    }
    if (!improved || steps <= 0) break;
  }
}

}  // namespace

int FindInterpolatedError(const uint8_t* ref1Y, const uint8_t* ref2Y, int width, int height,
                          const MotionBlockStruct* record, const uint8_t* current, int X, int Y, int* p1x,
                          int* p1y, int* p2x, int* p2y, int bias) {
  // The pair kernels read the macroblock on a 16-byte boundary: the
  // coder's own buffer is on one, any other is copied.
  alignas(16) uint8_t aligned[256];
  if ((reinterpret_cast<uintptr_t>(current) & 15) != 0) {
    std::copy(current, current + 256, aligned);
    current = aligned;
  }
  PairSearch search(ref1Y, ref2Y, width, height, current, X, Y, bias);
  // 1. The start pair, without bias.
  search.Start(search.First(*p1x, *p1y), search.Second(*p2x, *p2y));
  // Nothing offered after a start pair within the bias could be taken.
  if (search.CanImprove()) SearchFromStart(search, record, width, X, Y, *p1x, *p1y, *p2x, *p2y);
  *p1x = search.first().x;
  *p1y = search.first().y;
  *p2x = search.second().x;
  *p2y = search.second().y;
  return search.best();
}
