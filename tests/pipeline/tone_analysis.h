// Measures a decoded test tone: the dominant frequency of a signal (a fine
// DFT search) and the signal-to-noise ratio against the best-fitting
// sinusoid of that frequency (least squares over sine, cosine and offset).
#ifndef TESTS_PIPELINE_TONE_ANALYSIS_H
#define TESTS_PIPELINE_TONE_ANALYSIS_H

#include <cmath>
#include <cstdint>
#include <vector>

// Frequency in cycles per sample with the largest DFT magnitude between lo
// and hi (cycles per sample), searched in steps of step.
inline double DominantFrequency(const std::vector<double>& x, double lo, double hi, double step) {
  double best = lo, bestPower = -1;
  for (double f = lo; f <= hi; f += step) {
    double re = 0, im = 0;
    for (size_t n = 0; n < x.size(); ++n) {
      re += x[n] * std::cos(2 * M_PI * f * static_cast<double>(n));
      im -= x[n] * std::sin(2 * M_PI * f * static_cast<double>(n));
    }
    double power = re * re + im * im;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

// SNR in dB of x against its least-squares fit a sin + b cos + c at f.
inline double ToneSnrDb(const std::vector<double>& x, double f) {
  double m[3][4] = {};
  for (size_t n = 0; n < x.size(); ++n) {
    double basis[3] = {std::sin(2 * M_PI * f * static_cast<double>(n)), std::cos(2 * M_PI * f * static_cast<double>(n)), 1};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
      m[i][3] += basis[i] * x[n];
    }
  }
  for (int i = 0; i < 3; ++i) {  // Gauss-Jordan on the 3x3 normal equations
    for (int r = 0; r < 3; ++r) {
      if (r == i) continue;
      double k = m[r][i] / m[i][i];
      for (int c = 0; c < 4; ++c) m[r][c] -= k * m[i][c];
    }
  }
  double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
  double signal = 0, noise = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    double fit = a * std::sin(2 * M_PI * f * static_cast<double>(n)) + b * std::cos(2 * M_PI * f * static_cast<double>(n)) + c;
    signal += fit * fit;
    noise += (x[n] - fit) * (x[n] - fit);
  }
  return 10 * std::log10(signal / (noise > 0 ? noise : 1e-30));
}

// Interleaved 16-bit tone: channels copies of amplitude x sin(2 pi f n / rate).
inline std::vector<int16_t> MakeTone(double frequency, double rate, int samples, int channels, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(samples) * channels);
  for (int n = 0; n < samples; ++n) {
    auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency * n / rate)));
    for (int c = 0; c < channels; ++c) out[static_cast<size_t>(n) * channels + c] = v;
  }
  return out;
}

#endif  // TESTS_PIPELINE_TONE_ANALYSIS_H
