/// \file
/// Batch geodesy: ZMCoordinate::distanceTo and directionTo over arrays of positions, for
/// measuring tracks, sorting places by distance or filtering many fixes at once.
///
/// Positions come as a structure of arrays: a span of latitudes and a span of longitudes, both
/// in decimal degrees (north and east positive), latitude first throughout, unlike
/// ZMCoordinate::coordinateWithLongitude. Any length is accepted, 0 included. Each result is
/// written to the caller's span `out`, element i for input i; nothing is allocated and nothing
/// is kept. `out` may be one of the input spans itself (the results then replace the inputs)
/// but must not otherwise overlap them. Spans of different lengths throw std::invalid_argument
/// before anything is written.
///
/// The rules are exactly those of the scalar functions: coincident points are 0.0 km apart, no
/// distance exceeds the half-meridian (20003.9 km), positions that quantise (to 1/360000 degree)
/// to one point have direction 0.0 and positions on one quantised meridian exactly 0.0 or
/// 180.0, and a NaN latitude or longitude gives NaN. Directions lie in [0, 360).
///
/// Accuracy: each result is within 1e-12 relative of the scalar function's answer for the same
/// pair (measured: below 2e-15 on millions of pairs, close, global, nearly antipodal and polar).
/// A direction is compared around the circle, and within a degree of north to 1e-12 degrees,
/// so that a course a hair west of north, 359.99999999999994 in one and 0.0 in the other,
/// counts as the 6e-14 degrees it is. For directions the bound needs latitudes within ±90
/// degrees; beyond them the rules and the range still hold.
///
/// Code paths: the library picks, on the first batch call (or batchPath()), the widest vector code
/// that the processor runs and the system supports (it saves the registers' state on a switch, as
/// XCR0 says), one of BatchPath: on x86-64 with AVX-512F and AVX-512DQ, eight pairs to a register;
/// with AVX2 and FMA, four; both with the scalar code's own sines, cosines and arc functions,
/// fused, and within the bound above; otherwise a plain loop that gives exactly the scalar answers.
/// batchPath() names the one in use. The environment variable ZELMORA_BATCH_PATH, read once
/// at that first call, caps the choice for comparisons: "baseline", "avx2" or "avx512"
/// gives the widest path that runs and is no wider than the one named (so "avx512" on a
/// processor without it gives AVX2); any other value is ignored.
///
/// Threads: the functions keep no state, so any number of calls may run at once, as long as
/// none of them writes a span that another reads or writes.
#pragma once

#include <span>

#include "zelmora/platform/export.h"

namespace zelmora::geodesy {

/// The code paths of the batch functions, narrowest first.
enum class BatchPath {
  Baseline,  ///< the scalar formulas in a loop: exactly the scalar answers, on any processor
  Avx2,      ///< four pairs to a register: x86-64 with AVX2 and FMA, the ymm state saved
  Avx512,    ///< eight pairs to a register: x86-64 with AVX-512F and DQ (and AVX2 and FMA), the
             ///< zmm and mask state saved
};

/// The path the batch functions take in this process: chosen once, at the first call of a batch
/// function or of this one (see above), the same for every thread and every call after.
ZELMORA_EXPORT BatchPath batchPath() noexcept;

/// True when this build of the library has the path and this processor and system run it;
/// BatchPath::Baseline always runs.
ZELMORA_EXPORT bool batchPathRuns(BatchPath path) noexcept;

/// The path's name as ZELMORA_BATCH_PATH takes it: "baseline", "avx2" or "avx512" (a static
/// string; "unknown" for a value outside the enumeration).
ZELMORA_EXPORT const char* batchPathName(BatchPath path) noexcept;

/// Distances in km from the one point (latitude, longitude) to each point (latitudes[i],
/// longitudes[i]), as ZMCoordinate::distanceTo measures them: 0.0 for coincident points, at
/// most the half-meridian (20003.9 km), NaN where a latitude or longitude is NaN or infinite.
/// `out` may be `latitudes` or `longitudes` itself.
/// \throws std::invalid_argument when `latitudes`, `longitudes` and `out` differ in length,
///   before anything is written; its message names the function and the lengths.
ZELMORA_EXPORT void distancesFrom(double latitude, double longitude,
                                  std::span<const double> latitudes,
                                  std::span<const double> longitudes, std::span<double> out);

/// Distances in km from (fromLatitudes[i], fromLongitudes[i]) to (toLatitudes[i],
/// toLongitudes[i]) for every i, as ZMCoordinate::distanceTo measures them: 0.0 for
/// coincident points, at most the half-meridian (20003.9 km), NaN where a latitude or
/// longitude is NaN or infinite. `out` may be one of the four inputs itself.
/// \throws std::invalid_argument when the five spans differ in length, before anything is
///   written; its message names the function and the lengths.
ZELMORA_EXPORT void distancesPairwise(std::span<const double> fromLatitudes,
                                      std::span<const double> fromLongitudes,
                                      std::span<const double> toLatitudes,
                                      std::span<const double> toLongitudes, std::span<double> out);

/// Bearings in degrees clockwise from north, in [0, 360), from the one point (latitude,
/// longitude) towards each point (latitudes[i], longitudes[i]), as ZMCoordinate::directionTo
/// gives them: 0.0 where the two quantise to one point, exactly 0.0 or 180.0 on one quantised
/// meridian, NaN where a latitude or longitude is NaN. `out` may be `latitudes` or
/// `longitudes` itself.
/// \throws std::invalid_argument when `latitudes`, `longitudes` and `out` differ in length,
///   before anything is written; its message names the function and the lengths.
ZELMORA_EXPORT void directionsFrom(double latitude, double longitude,
                                   std::span<const double> latitudes,
                                   std::span<const double> longitudes, std::span<double> out);

/// Bearings in degrees clockwise from north, in [0, 360), from (fromLatitudes[i],
/// fromLongitudes[i]) towards (toLatitudes[i], toLongitudes[i]) for every i, as
/// ZMCoordinate::directionTo gives them: 0.0 where the two quantise to one point, exactly 0.0
/// or 180.0 on one quantised meridian, NaN where a latitude or longitude is NaN. `out` may be
/// one of the four inputs itself.
/// \throws std::invalid_argument when the five spans differ in length, before anything is
///   written; its message names the function and the lengths.
ZELMORA_EXPORT void directionsPairwise(std::span<const double> fromLatitudes,
                                       std::span<const double> fromLongitudes,
                                       std::span<const double> toLatitudes,
                                       std::span<const double> toLongitudes, std::span<double> out);

}  // namespace zelmora::geodesy
