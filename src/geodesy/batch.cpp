// The batch functions: argument checks, the choice of code path, and the baseline path.

#include "zelmora/geodesy/batch.h"

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "batch_kernels.h"
#include "batch_paths.h"
#include "geodesic_formula.h"

namespace zelmora::geodesy {

namespace {

using batch::Kernels;
using batch::Pairs;
using detail::BatchPath;

// The formula is a template argument, so each measure gets its own loop with a direct call instead
// of one through a pointer.
template <double (*measure)(double, double, double, double) noexcept>
void baseline(const Pairs& p) {
  // A step of 0 reads element 0 on every turn: at i = 3 the index is 0 for a single start point
  // and 3 for pairs.
  const std::size_t stepA = p.oneA ? 0 : 1;
  for (std::size_t i = 0; i < p.n; ++i) {
    p.out[i] = measure(p.latA[i * stepA], p.lonA[i * stepA], p.latB[i], p.lonB[i]);
  }
}

// Being constexpr, the table is ready before the dynamic initialization of active takes its
// address.
constexpr Kernels kBaselineKernels{baseline<formula::distance>, baseline<formula::direction>};

// Null means that the path cannot run here, either because the build lacks it or because the
// processor does.
const Kernels* kernelsFor(BatchPath path) noexcept {
  switch (path) {
    case BatchPath::Baseline:
      return &kBaselineKernels;
    case BatchPath::Avx2:
#if defined(ZELMORA_BATCH_AVX2)
      // Fills in the processor data that the checks below read, as this can run while the library
      // is still loading.
      __builtin_cpu_init();
      // Both features are required, since a processor may report one without the other.
      if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        return &batch::kAvx2Kernels;
      }
#endif
      return nullptr;
  }
  // Reached only for a value that is none of the enumerators.
  return nullptr;
}

const Kernels* widest() noexcept {
  const Kernels* k = kernelsFor(BatchPath::Avx2);
  return k ? k : &kBaselineKernels;
}

// Chosen while the library loads; a test may choose again.
std::atomic<const Kernels*> active{widest()};

// Relaxed order is enough, as the pointer is the only thing exchanged and it leads to constant
// tables. A call that has loaded its table finishes with it even if the path is changed meanwhile.
const Kernels& kernels() noexcept {
  return *active.load(std::memory_order_relaxed);
}

[[noreturn]] void throwLengths(const char* function, std::size_t a, std::size_t b, std::size_t c,
                               std::size_t d, std::size_t out) {
  std::string what = std::string(function) + ": the spans differ in length (";
  for (std::size_t n : {a, b, c, d}) {
    // The largest size_t marks an argument that does not apply and is left out. Lengths 3 and 2
    // with an output of 3 read "(3, 2, out 3)".
    if (n != static_cast<std::size_t>(-1)) what += std::to_string(n) + ", ";
  }
  what += "out " + std::to_string(out) + ")";
  throw std::invalid_argument(what);
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The start point comes by reference because Pairs keeps its address: it must outlive the kernel
// call, which a by-value copy in this function would not.
Pairs fromOne(const char* function, const double& latitude, const double& longitude,
              std::span<const double> latitudes, std::span<const double> longitudes,
              std::span<double> out) {
  // Checked before a kernel runs, so a mismatch throws with out untouched. Spans that are all
  // empty pass and nothing is computed.
  if (latitudes.size() != longitudes.size() || out.size() != latitudes.size()) {
    throwLengths(function, latitudes.size(), longitudes.size(), kNone, kNone, out.size());
  }
  return {&latitude, &longitude, latitudes.data(), longitudes.data(), out.data(), out.size(), true};
}

Pairs pairwise(const char* function, std::span<const double> fromLatitudes,
               std::span<const double> fromLongitudes, std::span<const double> toLatitudes,
               std::span<const double> toLongitudes, std::span<double> out) {
  // The output's length is the reference the four inputs are compared with, and the count the
  // kernel relies on without checking again.
  const std::size_t n = out.size();
  if (fromLatitudes.size() != n || fromLongitudes.size() != n || toLatitudes.size() != n ||
      toLongitudes.size() != n) {
    throwLengths(function, fromLatitudes.size(), fromLongitudes.size(), toLatitudes.size(),
                 toLongitudes.size(), n);
  }
  return {fromLatitudes.data(),
          fromLongitudes.data(),
          toLatitudes.data(),
          toLongitudes.data(),
          out.data(),
          n,
          false};
}

}  // namespace

void distancesFrom(double latitude, double longitude, std::span<const double> latitudes,
                   std::span<const double> longitudes, std::span<double> out) {
  // The by-value parameters live until the kernel returns, which keeps the addresses stored by
  // fromOne valid.
  kernels().distance(fromOne("distancesFrom", latitude, longitude, latitudes, longitudes, out));
}

void distancesPairwise(std::span<const double> fromLatitudes,
                       std::span<const double> fromLongitudes, std::span<const double> toLatitudes,
                       std::span<const double> toLongitudes, std::span<double> out) {
  kernels().distance(
      pairwise("distancesPairwise", fromLatitudes, fromLongitudes, toLatitudes, toLongitudes, out));
}

void directionsFrom(double latitude, double longitude, std::span<const double> latitudes,
                    std::span<const double> longitudes, std::span<double> out) {
  // Same checks and start-point handling as distancesFrom; only the kernel differs.
  kernels().direction(fromOne("directionsFrom", latitude, longitude, latitudes, longitudes, out));
}

void directionsPairwise(std::span<const double> fromLatitudes,
                        std::span<const double> fromLongitudes, std::span<const double> toLatitudes,
                        std::span<const double> toLongitudes, std::span<double> out) {
  kernels().direction(pairwise("directionsPairwise", fromLatitudes, fromLongitudes, toLatitudes,
                               toLongitudes, out));
}

namespace detail {

bool batchPathRuns(BatchPath path) noexcept {
  return kernelsFor(path) != nullptr;
}

// Two answers suffice because kernelsFor hands out just two tables, so whatever is not the
// baseline is the AVX2 one.
BatchPath batchPath() noexcept {
  return active.load(std::memory_order_relaxed) == &kBaselineKernels ? BatchPath::Baseline
                                                                     : BatchPath::Avx2;
}

void setBatchPath(BatchPath path) {
  const Kernels* k = kernelsFor(path);
  // Thrown before the store, so a refused path leaves the current choice in force; active never
  // becomes null, which kernels() depends on.
  if (!k) throw std::invalid_argument("setBatchPath: that code path does not run here");
  active.store(k, std::memory_order_relaxed);
}

}  // namespace detail

}  // namespace zelmora::geodesy
