// Two-reference pair search: the pair of vectors, one into each reference,
// whose averaged 16x16 predictions best match a macroblock.
#include <cstdint>

#include "codec/motion_search.h"
#include "codec/motion_search_rules.h"
#include "motion/block_error_kernels.h"
#include "motion/halfpel_kernels.h"

namespace {

using motion_search::kZero;

struct Pair {
  int x1, y1, x2, y2;
};

// Floor mean of two components (this search rounds halves down).
int FloorMean(int a, int b) { return (a + b) >> 1; }

// Errors measured in the current search: its neighbour pairs often repeat,
// and a walk's next pass starts where its last failed pass looked (about
// one pair in four comes back). Direct-mapped, one table a thread; an entry
// counts only under the stamp of the search that made it, so a new search
// clears nothing.
struct MeasuredPairs {
  static constexpr int kEntries = 64;
  struct Entry {
    uint64_t key;  // the four components of a legal pair, 13 bits each
    uint32_t stamp;
    int error;
  };
  Entry entries[kEntries] = {};
  uint32_t lastStamp = 0;

  uint32_t NewStamp() {
    if (++lastStamp == 0) {  // wrapped: the oldest entries would count again
      for (Entry& e : entries) e.stamp = 0;
      lastStamp = 1;
    }
    return lastStamp;
  }
  // Components of legal pairs lie in 0..8191.
  static uint64_t Key(const Pair& p) {
    return static_cast<uint64_t>(p.x1) | static_cast<uint64_t>(p.y1) << 13 | static_cast<uint64_t>(p.x2) << 26 |
           static_cast<uint64_t>(p.y2) << 39;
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
      : ref1_(ref1),
        ref2_(ref2),
        width_(width),
        bounds_(motion_search::NormalBounds(width, height, X, Y)),
        origin_(static_cast<ptrdiff_t>(Y - 2048) * width + (X - 2048)),
        current_(current),
        bias_(bias),
        measured_(measuredPairs),
        stamp_(measured_.NewStamp()) {}

  // Each legal pair measured once a search; both vectors under the normal
  // rule (the bounds worked out once for the macroblock).
  int Error(const Pair& p) const {
    if (!bounds_.Contains(p.x1, p.y1) || !bounds_.Contains(p.x2, p.y2)) return kSearchIllegalError;
    const uint64_t key = MeasuredPairs::Key(p);
    MeasuredPairs::Entry& entry = MeasuredPairs::Slot(measured_, key);
    if (entry.key == key && entry.stamp == stamp_) return entry.error;
    const int e = ErrorOnce(p);
    entry = {key, stamp_, e};
    return e;
  }
  // Both references are read in place at the candidates' positions: no
  // prediction is formed in a buffer first.
  int ErrorOnce(const Pair& p) const {
    return GetPairError16x16(Position(ref1_, p.x1, p.y1), HalfPelEntry(p.x1, p.y1), Position(ref2_, p.x2, p.y2),
                             HalfPelEntry(p.x2, p.y2), current_, width_, 16);
  }
  // A candidate pair after the first: taken when error + bias < best.
  bool Offer(const Pair& p) {
    const int e = Error(p);
    if (static_cast<int64_t>(e) + bias_ >= best_) return false;
    best_pair_ = p;
    best_ = e;
    return true;
  }
  void Start(const Pair& p) {
    best_pair_ = p;
    best_ = Error(p);
  }
  // Walks one vector of the pair (which = 0: first, 1: second) in steps of
  // one half sample while `more(steps)` holds; returns whether a pass
  // succeeded. Each successful pass costs one step.
  template <typename More>
  bool Walk(int which, int* steps, More more) {
    enum { kNone = -1 };
    static const int kOpposite[4] = {1, 0, 3, 2};
    static const int kDx[4] = {-1, 1, 0, 0};
    static const int kDy[4] = {0, 0, -1, 1};
    bool any = false;
    int last = kNone;
    for (;;) {
      const Pair base = best_pair_;
      int success = kNone;
      for (int dir = 0; dir < 4; ++dir) {
        if (last != kNone && dir == kOpposite[last]) continue;
        Pair p = best_pair_;
        if (which == 0) {
          p.x1 = base.x1 + kDx[dir];
          p.y1 = base.y1 + kDy[dir];
          p.x2 = best_pair_.x2;
          p.y2 = best_pair_.y2;
        } else {
          p.x2 = base.x2 + kDx[dir];
          p.y2 = base.y2 + kDy[dir];
          p.x1 = best_pair_.x1;
          p.y1 = best_pair_.y1;
        }
        if (Offer(p)) success = dir;
      }
      if (success == kNone) return any;
      any = true;
      last = success;
      --*steps;
      if (!more(*steps)) return any;
    }
  }
  const Pair& best_pair() const { return best_pair_; }
  int best() const { return best_; }

 private:
  // The sample at the candidate's rounded-up position, as the half-pel
  // kernels address it: the whole part plus the half flag of a component
  // is (v + 1) >> 1.
  const uint8_t* Position(const uint8_t* reference, int vx, int vy) const {
    return reference + (origin_ + static_cast<ptrdiff_t>((vy + 1) >> 1) * width_ + ((vx + 1) >> 1));
  }

  const uint8_t* ref1_;
  const uint8_t* ref2_;
  int width_;
  motion_search::VectorBounds bounds_;
  ptrdiff_t origin_;  // (Y - 2048) * width + X - 2048
  const uint8_t* current_;
  int bias_;
  MeasuredPairs& measured_;
  uint32_t stamp_;
  Pair best_pair_{};
  int best_ = kSearchIllegalError;
};

}  // namespace

int FindInterpolatedError(const uint8_t* ref1Y, const uint8_t* ref2Y, int width, int height,
                          const MotionBlockStruct* record, const uint8_t* current, int X, int Y, int* p1x,
                          int* p1y, int* p2x, int* p2y, int bias) {
  PairSearch search(ref1Y, ref2Y, width, height, current, X, Y, bias);
  // 1. The start pair, without bias.
  search.Start({*p1x, *p1y, *p2x, *p2y});
  // 2. Both vectors zero.
  if (!(*p1x == kZero && *p1y == kZero && *p2x == kZero && *p2y == kZero)) {
    search.Offer({kZero, kZero, kZero, kZero});
  }
  // 3. Pairs from the neighbours; a missing neighbour stands for the best
  // pair found so far.
  MotionBlockStruct local{};
  local.clusterVector16[0] = static_cast<int16_t>(search.best_pair().x1);
  local.clusterVector16[1] = static_cast<int16_t>(search.best_pair().y1);
  local.vx2 = static_cast<int16_t>(search.best_pair().x2);
  local.vy2 = static_cast<int16_t>(search.best_pair().y2);
  const MotionBlockStruct* Lf = X > 0 ? record - 2 : &local;
  const MotionBlockStruct* Up = Y > 0 ? record - 2 * (width / 8) : &local;
  const int lf1x = Lf->clusterVector16[0], lf1y = Lf->clusterVector16[1];
  const int lf2x = Lf->vx2, lf2y = Lf->vy2;
  const int up1x = Up->clusterVector16[0], up1y = Up->clusterVector16[1];
  const int up2x = Up->vx2, up2y = Up->vy2;
  const int m1x = FloorMean(lf1x, up1x), m1y = FloorMean(lf1y, up1y);
  const int m2x = FloorMean(lf2x, up2x), m2y = FloorMean(lf2y, up2y);
  auto b = [&search]() { return search.best_pair(); };
  search.Offer({m1x, m1y, m2x, m2y});
  search.Offer({up1x, up1y, up2x, up2y});
  search.Offer({lf1x, lf1y, lf2x, lf2y});
  search.Offer({m1x, m1y, b().x2, b().y2});
  search.Offer({b().x1, b().y1, m2x, m2y});
  search.Offer({up1x, up1y, b().x2, b().y2});
  search.Offer({b().x1, b().y1, up2x, up2y});
  search.Offer({lf1x, lf1y, b().x2, b().y2});
  search.Offer({b().x1, b().y1, lf2x, lf2y});
  if (!(b().x2 == kZero && b().y2 == kZero)) search.Offer({b().x1, b().y1, kZero, kZero});
  if (!(b().x1 == kZero && b().y1 == kZero)) search.Offer({kZero, kZero, b().x2, b().y2});

  // 4. Half-sample refinement of the second, then the first vector, with a
  // budget of 64 steps.
  int steps = 64;
  for (;;) {
    bool improved = false;
    if (steps >= 5) improved |= search.Walk(1, &steps, [](int s) { return s > 4; });
    --steps;  // spent also when the walk did not run
    if (steps >= 1) {
      improved |= search.Walk(0, &steps, [](int s) { return s > 0; });
      --steps;  // ending the walk
    }
    if (!improved || steps <= 0) break;
  }
  *p1x = search.best_pair().x1;
  *p1y = search.best_pair().y1;
  *p2x = search.best_pair().x2;
  *p2y = search.best_pair().y2;
  return search.best();
}
