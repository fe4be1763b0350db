// Anti-Gibbs weights of the 8x8 inverse transform, unsigned Q15, raster
// order (index 8 * v + u): floor(32768 * sigma(u) * sigma(v)) with
// sigma(k) = sin(k pi/16) / (k pi/16), except (6,6), which is 20151. The
// portable transform and its vector twin both weigh with this one table,
// so they cannot drift apart. Every entry but the DC's is below 32768; the
// transforms pass the DC unweighted. Aligned for 16-byte vector loads.
#ifndef BASE_ANTI_GIBBS_WEIGHTS_H
#define BASE_ANTI_GIBBS_WEIGHTS_H

#include <cstdint>

alignas(16) inline constexpr uint16_t IEEE_ANTI_GIBBS[64] = {
    32768, 32557, 31932, 30905, 29501, 27752, 25697, 23382,  //
    32557, 32349, 31727, 30707, 29312, 27574, 25532, 23232,  //
    31932, 31727, 31117, 30117, 28749, 27044, 25041, 22786,  //
    30905, 30707, 30117, 29149, 27824, 26174, 24236, 22053,  //
    29501, 29312, 28749, 27824, 26560, 24985, 23135, 21051,  //
    27752, 27574, 27044, 26174, 24985, 23504, 21763, 19803,  //
    // (6,6) is 20151, one below the rule: the remote decoder weights with it.
    25697, 25532, 25041, 24236, 23135, 21763, 20151, 18337,  //
    23382, 23232, 22786, 22053, 21051, 19803, 18337, 16685,  //
};

#endif  // BASE_ANTI_GIBBS_WEIGHTS_H
