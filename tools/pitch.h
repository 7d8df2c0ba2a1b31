// pitch.h -- measuring the pitch and the note onsets of recorded audio: the sample generator tunes
// with it, and the sound tests listen with it.
#pragma once

#include <vector>

// Fundamental frequency in Hz of a mono signal between minHz and maxHz: a time-domain estimate
// (YIN) refined to the peak of the spectrum near it. 0 when no periodic sound is found.
double EstimateFundamental(const float *x, int n, int rate, double minHz, double maxHz);

// Start times, in samples, of the notes in a mono signal: where the short-term level jumps.
std::vector<int> FindOnsets(const float *x, int n, int rate);

// Cents from `want` to `got`.
double CentsBetween(double want, double got);
