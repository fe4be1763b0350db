/*
 * Packs and unpacks numbers whose limits both sides already know, so that only the remaining
 * choice costs bits. The array code reduces its input, by cases on bound and sum, to the bit-line
 * code or straight to the split code, which writes the bits. Lengths, counts of ones, bounds and
 * sums passed in by the caller are not in the stream, so both sides must hold the same ones. Each
 * packer and its unpacker must test the same cases in the same order, since no marker tells which
 * case was taken.
 */
#include "codec/zunl4_bit_codes.h"

#include <algorithm>
#include <vector>

// ---------------------------------------------------------------------------
// Split code.
// ---------------------------------------------------------------------------

void ZUNL4_Pack_Num(int64_t value, int64_t m, Zunl4BitWriter* writer) {
  if (m <= 0) return;
  for (;;) {
    if (m == 1) {
      writer->Put(value != 0 ? 1 : 0);
      return;
    }
    // Splits 0..m into 0..h-1 (bit 0) and h..m (bit 1), then goes on inside the chosen half. With
    // m = 4, value 3 is written 1, 1, 0, while value 2 needs only 1, 0.
    const int64_t h = (m + 1) / 2;
    if (value < h) {
      writer->Put(0);
      m = h - 1;
      // The lower half held just the value 0, so nothing is left to tell. The upper half holds at
      // least two values whenever m >= 2 and needs no such test.
      if (h < 2) return;
    } else {
      writer->Put(1);
      value -= h;
      m -= h;
    }
  }
}

// The result lies in 0..m whatever bits arrive, even when the reader has run out and gives zeros.
// Callers below rely on this when they use it as an array index before looking at failed.
int64_t ZUNL4_Unpack_Num(int64_t m, Zunl4BitReader* reader) {
  if (m <= 0) return 0;
  int64_t value = 0;
  for (;;) {
    if (m == 1) return value + reader->Get();
    const int64_t h = (m + 1) / 2;
    if (reader->Get() != 0) {
      value += h;
      m -= h;
    } else {
      m = h - 1;
      if (m == 0) return value;
    }
  }
}

// ---------------------------------------------------------------------------
// Bit-line code.
// ---------------------------------------------------------------------------

namespace {

// The two separating ones of a line of k ones (k >= 2): c1 ones before the
// first, c2 between them, f3 after the second.
struct Separators {
  int c1, c2, f3;
};

// Puts the separators near the quarter points of the ones. k = 10 gives c1 = 2, c2 = 4, f3 = 2,
// which with the two separators makes 10 again; k = 2 gives three zeros.
Separators SplitOnes(int k) {
  const int c1 = (k - 2) / 4;
  const int f3 = (k - 2 - c1) / 3;
  return {c1, k - 2 - c1 - f3, f3};
}

}  // namespace

void ZUNL4_Pack_BitLine(const uint8_t* bits, int n, int k, Zunl4BitWriter* writer) {
  for (;;) {
    if (n < 2 || k == 0) return;
    if (k == 1) {
      int index = 0;
      while (index < n - 1 && bits[index] == 0) ++index;
      // The search stops at n - 1 at the latest: a one not found earlier must sit in the last
      // cell.
      ZUNL4_Pack_Num(index, n - 1, writer);
      return;
    }
    // Mostly ones: code the zeros in their place. The complement has fewer ones than zeros, so the
    // inner call cannot turn it round again.
    if (2 * k > n) {
      std::vector<uint8_t> complement(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) complement[static_cast<size_t>(i)] = bits[i] != 0 ? 0 : 1;
      ZUNL4_Pack_BitLine(complement.data(), n, n - k, writer);
      return;
    }
    const Separators sep = SplitOnes(k);
    int p1 = -1;
    for (int i = 0, ones = 0; i < n; ++i) {
      if (bits[i] != 0 && ++ones == sep.c1 + 1) {
        p1 = i;
        break;
      }
    }
    int p2 = -1;
    for (int i = n - 1, ones = 0; i >= 0; --i) {
      if (bits[i] != 0 && ++ones == sep.f3 + 1) {
        p2 = i;
        break;
      }
    }
    const int zeros = n - k;
    // Only the zeros between and before the separators are sent; those behind follow from n and k.
    // For 01001000 (n = 8, k = 2) p1 = 1 and p2 = 4, so z2 = 2 goes out over 0..6 and z1 = 1 over
    // 0..4, five bits in all, and the three remaining parts hold no ones and cost nothing.
    const int z2 = (p2 - p1 - 1) - sep.c2;
    const int z1 = p1 - sep.c1;
    ZUNL4_Pack_Num(z2, zeros, writer);
    ZUNL4_Pack_Num(z1, zeros - z2, writer);
    ZUNL4_Pack_BitLine(bits, p1, sep.c1, writer);
    ZUNL4_Pack_BitLine(bits + p1 + 1, p2 - p1 - 1, sep.c2, writer);
    // The part behind the second separator is handled by the next round of the loop, not by a
    // call.
    bits += p2 + 1;
    n -= p2 + 1;
    k = sep.f3;
  }
}

bool ZUNL4_Unpack_BitLine(uint8_t* bits, int n, int k, Zunl4BitReader* reader) {
  // With k inside 0..n here, the splits below keep it so for each part.
  if (n < 0 || k < 0 || k > n) {
    reader->failed = true;
    return false;
  }
  for (;;) {
    if (n < 2) {
      if (n == 1) bits[0] = k != 0 ? 1 : 0;
      return !reader->failed;
    }
    if (k == 0) {
      std::fill_n(bits, n, 0);
      return !reader->failed;
    }
    if (k == 1) {
      std::fill_n(bits, n, 0);
      bits[ZUNL4_Unpack_Num(n - 1, reader)] = 1;
      return !reader->failed;
    }
    if (2 * k > n) {
      std::vector<uint8_t> complement(static_cast<size_t>(n));
      if (!ZUNL4_Unpack_BitLine(complement.data(), n, n - k, reader)) return false;
      for (int i = 0; i < n; ++i) bits[i] = complement[static_cast<size_t>(i)] != 0 ? 0 : 1;
      return true;
    }
    const Separators sep = SplitOnes(k);
    const int zeros = n - k;
    const int z2 = static_cast<int>(ZUNL4_Unpack_Num(zeros, reader));
    const int z1 = static_cast<int>(ZUNL4_Unpack_Num(zeros - z2, reader));
    if (reader->failed) return false;
    // As z2 <= zeros and z1 <= zeros - z2, p2 is at most n - 1 - f3. Both separators therefore
    // land inside the line, and enough cells remain for the last f3 ones.
    const int p1 = z1 + sep.c1;
    const int p2 = p1 + 1 + z2 + sep.c2;
    if (!ZUNL4_Unpack_BitLine(bits, p1, sep.c1, reader)) return false;
    bits[p1] = 1;
    if (!ZUNL4_Unpack_BitLine(bits + p1 + 1, p2 - p1 - 1, sep.c2, reader)) return false;
    bits[p2] = 1;
    bits += p2 + 1;
    n -= p2 + 1;
    k = sep.f3;
  }
}

// ---------------------------------------------------------------------------
// Array code.
// ---------------------------------------------------------------------------

void ZUNL4_Pack_Array(const int32_t* values, int n, int32_t a, int64_t s, Zunl4BitWriter* writer) {
  // A single value equals s, and a zero sum means all zeros, so neither needs a bit.
  if (n < 2 || s == 0) return;
  // No value can exceed the sum, so a loose bound is tightened first. If n * b == s then, every
  // value must be b.
  int64_t b = std::min<int64_t>(a, s);
  if (n * b == s) return;
  std::vector<int32_t> complemented;
  const int32_t* v = values;
  for (;;) {
    if (s == 1) {
      int index = 0;
      while (index < n - 1 && v[index] == 0) ++index;
      ZUNL4_Pack_Num(index, n - 1, writer);
      return;
    }
    // One short of the maximum: exactly one value is b - 1 and the others are b, so its index says
    // everything.
    if (n * b - 1 == s) {
      int index = 0;
      while (index < n - 1 && v[index] == b) ++index;
      ZUNL4_Pack_Num(index, n - 1, writer);
      return;
    }
    if (b == 1) {
      std::vector<uint8_t> bits(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) bits[static_cast<size_t>(i)] = v[i] != 0 ? 1 : 0;
      ZUNL4_Pack_BitLine(bits.data(), n, static_cast<int>(s), writer);
      return;
    }
    if (n <= 3) {
      int64_t remaining = s;
      for (int i = 0; i < n; ++i) {
        ZUNL4_Pack_Num(v[i], std::min(b, remaining), writer);
        remaining -= v[i];
        // Stops once the rest is forced to all zeros or all b. For 2, 5, 0 with b = 5 the sum is
        // used up after the second value and the third costs nothing.
        if (remaining == 0 || remaining == b * (n - 1 - i)) return;
      }
      return;
    }
    // Codes b - v when that gives the smaller sum. The new sum is below half of n * b, so this
    // branch is taken at most once per call, and the reader needs just one flag to undo it.
    if (n * b - s < s) {
      complemented.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) complemented[static_cast<size_t>(i)] = static_cast<int32_t>(b - v[i]);
      v = complemented.data();
      s = n * b - s;
      b = std::min(b, s);
      if (n * b == s) return;
      continue;
    }
    if (s > n) {
      // High values (above the mean's floor q) and low values.
      const int64_t q = s / n;
      const int64_t g = s % n;
      std::vector<uint8_t> high(static_cast<size_t>(n));
      int D = 0;
      int64_t lowSum = 0;
      int64_t highExtra = 0;
      for (int i = 0; i < n; ++i) {
        const bool h = v[i] > q;
        high[static_cast<size_t>(i)] = h ? 1 : 0;
        if (h) {
          ++D;
          highExtra += v[i] - q - 1;
        } else {
          lowSum += v[i];
        }
      }
      // The fewest high values that can supply the surplus g at b - q each, and the most that s
      // can pay for at q + 1 each. In the example D lies in 1..3.
      const int64_t dMin = (g + (b - q) - 1) / (b - q);
      const int64_t dMax = std::min<int64_t>(n - 1, s / (q + 1));
      if (dMax - dMin > 0) ZUNL4_Pack_Num(D - dMin, dMax - dMin, writer);
      ZUNL4_Pack_BitLine(high.data(), n, D, writer);
      // d is how far the low values fall short of q each. One number fixes both part sums, since
      // highExtra = g + d - D; in the example d = 2 * 3 - 3 = 3 over 0..5, and highExtra = 2 + 3 -
      // 1 = 4.
      const int64_t d = q * (n - D) - lowSum;
      const int64_t lo = std::max<int64_t>(D - g, 0);
      const int64_t hi = std::min(q * (n - D), (b - q) * D - g);
      if (hi - lo > 0) ZUNL4_Pack_Num(d - lo, hi - lo, writer);
      if (highExtra != 0) {
        std::vector<int32_t> part;
        for (int i = 0; i < n; ++i) {
          if (high[static_cast<size_t>(i)] != 0) part.push_back(static_cast<int32_t>(v[i] - q - 1));
        }
        ZUNL4_Pack_Array(part.data(), D, static_cast<int32_t>(b - q - 1), highExtra, writer);
      }
      if (lowSum != 0) {
        std::vector<int32_t> part;
        for (int i = 0; i < n; ++i) {
          if (high[static_cast<size_t>(i)] == 0) part.push_back(v[i]);
        }
        ZUNL4_Pack_Array(part.data(), n - D, static_cast<int32_t>(q), lowSum, writer);
      }
      return;
    }
    // s <= n: each value as a run of ones closed by a zero, except the one
    // that completes the sum.
    std::vector<uint8_t> bits;
    // There are s ones and n - 1 zeros, because the value that completes the sum has no closing
    // zero. 0, 3, 0, 1, 0 becomes 01110010, 8 bits for n = 5 and s = 4.
    bits.reserve(static_cast<size_t>(n + s - 1));
    int64_t running = 0;
    for (int i = 0; i < n; ++i) {
      for (int32_t j = 0; j < v[i]; ++j) bits.push_back(1);
      running += v[i];
      if (!(v[i] != 0 && running == s)) bits.push_back(0);
    }
    ZUNL4_Pack_BitLine(bits.data(), static_cast<int>(bits.size()), static_cast<int>(s), writer);
    return;
  }
}

bool ZUNL4_Unpack_Array(int32_t* values, int n, int32_t a, int64_t s, Zunl4BitReader* reader) {
  if (n < 0 || a < 0 || s < 0 || s > static_cast<int64_t>(n) * a) {
    reader->failed = true;
    return false;
  }
  if (n == 0) return !reader->failed;
  if (n < 2 || s == 0) {
    std::fill_n(values, n, static_cast<int32_t>(s));
    return !reader->failed;
  }
  int64_t b = std::min<int64_t>(a, s);
  if (n * b == s) {
    std::fill_n(values, n, static_cast<int32_t>(b));
    return !reader->failed;
  }
  bool inverted = false;
  int64_t invertBound = 0;
  // Undoes the b - v step; every successful exit after that step has to pass through here.
  auto finish = [&]() {
    if (inverted) {
      for (int i = 0; i < n; ++i) values[i] = static_cast<int32_t>(invertBound - values[i]);
    }
    return !reader->failed;
  };
  for (;;) {
    if (s == 1) {
      std::fill_n(values, n, 0);
      values[ZUNL4_Unpack_Num(n - 1, reader)] = 1;
      return finish();
    }
    if (n * b - 1 == s) {
      std::fill_n(values, n, static_cast<int32_t>(b));
      values[ZUNL4_Unpack_Num(n - 1, reader)] = static_cast<int32_t>(b - 1);
      return finish();
    }
    if (b == 1) {
      std::vector<uint8_t> bits(static_cast<size_t>(n));
      if (!ZUNL4_Unpack_BitLine(bits.data(), n, static_cast<int>(s), reader)) return false;
      for (int i = 0; i < n; ++i) values[i] = bits[static_cast<size_t>(i)];
      return finish();
    }
    if (n <= 3) {
      int64_t remaining = s;
      for (int i = 0; i < n; ++i) {
        const int64_t value = ZUNL4_Unpack_Num(std::min(b, remaining), reader);
        values[i] = static_cast<int32_t>(value);
        remaining -= value;
        if (remaining == 0 || remaining == b * (n - 1 - i)) {
          const int32_t rest = remaining == 0 ? 0 : static_cast<int32_t>(b);
          std::fill(values + i + 1, values + n, rest);
          return finish();
        }
      }
      // The last value was read whole but the sum is not met.
      reader->failed = true;
      return false;
    }
    if (n * b - s < s && !inverted) {
      inverted = true;
      // Kept before b shrinks below, as the packer subtracted from the old bound.
      invertBound = b;
      s = n * b - s;
      b = std::min(b, s);
      if (n * b == s) {
        std::fill_n(values, n, static_cast<int32_t>(b));
        return finish();
      }
      continue;
    }
    if (s > n) {
      const int64_t q = s / n;
      const int64_t g = s % n;
      // Keeps the divisor b - q below positive.
      if (b <= q) {
        reader->failed = true;
        return false;
      }
      const int64_t dMin = (g + (b - q) - 1) / (b - q);
      const int64_t dMax = std::min<int64_t>(n - 1, s / (q + 1));
      int64_t D = dMin;
      if (dMax - dMin > 0) D += ZUNL4_Unpack_Num(dMax - dMin, reader);
      if (D < 0 || D > n || reader->failed) {
        reader->failed = true;
        return false;
      }
      std::vector<uint8_t> high(static_cast<size_t>(n));
      if (!ZUNL4_Unpack_BitLine(high.data(), n, static_cast<int>(D), reader)) return false;
      const int64_t lo = std::max<int64_t>(D - g, 0);
      const int64_t hi = std::min(q * (n - D), (b - q) * D - g);
      if (hi < lo) {
        reader->failed = true;
        return false;
      }
      int64_t d = lo;
      if (hi - lo > 0) d += ZUNL4_Unpack_Num(hi - lo, reader);
      const int64_t lowSum = q * (n - D) - d;
      // Follows from s = q * n + g; the packer sends d alone.
      const int64_t highExtra = g + d - D;
      // The spare cell keeps both arrays non-empty when D is 0 or n.
      std::vector<int32_t> highValues(static_cast<size_t>(D) + 1, 0);
      std::vector<int32_t> lowValues(static_cast<size_t>(n - D) + 1, 0);
      if (highExtra != 0 && !ZUNL4_Unpack_Array(highValues.data(), static_cast<int>(D),
                                                 static_cast<int32_t>(b - q - 1), highExtra, reader)) {
        return false;
      }
      if (lowSum != 0 &&
          !ZUNL4_Unpack_Array(lowValues.data(), static_cast<int>(n - D), static_cast<int32_t>(q), lowSum, reader)) {
        return false;
      }
      size_t h = 0;
      size_t l = 0;
      for (int i = 0; i < n; ++i) {
        values[i] = high[static_cast<size_t>(i)] != 0 ? static_cast<int32_t>(highValues[h++] + q + 1)
                                                      : lowValues[l++];
      }
      return finish();
    }
    // s <= n: runs of ones closed by zeros.
    const int length = static_cast<int>(n + s - 1);
    std::vector<uint8_t> bits(static_cast<size_t>(length));
    if (!ZUNL4_Unpack_BitLine(bits.data(), length, static_cast<int>(s), reader)) return false;
    int at = 0;
    int64_t running = 0;
    for (int i = 0; i < n; ++i) {
      int32_t value = 0;
      // Once the sum is reached the remaining values are zero, and their bits need not be walked.
      if (running < s) {
        while (at < length && bits[static_cast<size_t>(at)] != 0) {
          ++value;
          ++at;
        }
        running += value;
        if (running < s) ++at;  // the closing zero
      }
      values[i] = value;
    }
    return finish();
  }
}
