// The batch functions: argument checks, the choice of code path, and the baseline path.

#include "zelmora/geodesy/batch.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(ZELMORA_BATCH_X86)
#include <cpuid.h>
#endif

#include "batch_kernels.h"
#include "batch_paths.h"
#include "geodesic_formula.h"

namespace zelmora::geodesy {

namespace {

using batch::Kernels;
using batch::Pairs;

// Each pair's inputs are read before its result is written, so out may be the very array of an
// input. The formula is a template argument, which gives each instantiation the plain signature a
// Kernel needs.
template <double (*measure)(double, double, double, double) noexcept>
void baseline(const Pairs& p) {
  // With oneA set, latA and lonA point at one double each, so a step of 0 keeps every read at
  // index 0.
  const std::size_t stepA = p.oneA ? 0 : 1;
  for (std::size_t i = 0; i < p.n; ++i) {
    p.out[i] = measure(p.latA[i * stepA], p.lonA[i * stepA], p.latB[i], p.lonB[i]);
  }
}

// Being constexpr, the table is ready before any static constructor runs, as a batch call made
// from one needs.
constexpr Kernels kBaselineKernels{baseline<formula::distance>, baseline<formula::direction>};

// Null means the path cannot run here, because of the processor, the system or the build.
// setBatchPath and batchPathRuns rely on this, so the feature check must come before any table is
// handed out.
const Kernels* kernelsFor(BatchPath path) noexcept {
  if (!detail::pathRuns(detail::cpuFeatures(), path)) return nullptr;
  switch (path) {
    case BatchPath::Baseline:
      return &kBaselineKernels;
    case BatchPath::Avx2:
#if defined(ZELMORA_BATCH_X86)
      return &batch::kAvx2Kernels;
#else
      return nullptr;
#endif
    case BatchPath::Avx512:
#if defined(ZELMORA_BATCH_X86)
      return &batch::kAvx512Kernels;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

const Kernels* chosenKernels() noexcept {
  const Kernels* k =
      kernelsFor(detail::chosenPath(detail::cpuFeatures(), std::getenv("ZELMORA_BATCH_PATH")));
  return k ? k : &kBaselineKernels;
}

// Chosen on first use rather than by a dynamic initialiser, so that a batch call from another
// file's static constructor, run before this file's, still finds its kernels; a test may
// choose again. Two threads racing on the first call choose the same kernels.
constinit std::atomic<const Kernels*> active{nullptr};

// Relaxed order is enough: the pointer leads to constant tables, so the store has no other writes
// to publish.
const Kernels& kernels() noexcept {
  const Kernels* k = active.load(std::memory_order_relaxed);
  if (!k) [[unlikely]] {
    k = chosenKernels();
    active.store(k, std::memory_order_relaxed);
  }
  return *k;
}

[[noreturn]] void throwLengths(const char* function, std::size_t a, std::size_t b, std::size_t c,
                               std::size_t d, std::size_t out) {
  std::string what = std::string(function) + ": the spans differ in length (";
  // kNone marks an argument the caller does not have. Lengths 3 and 2 with an out of 3 from
  // distancesFrom read "distancesFrom: the spans differ in length (3, 2, out 3)".
  for (std::size_t n : {a, b, c, d}) {
    if (n != static_cast<std::size_t>(-1)) what += std::to_string(n) + ", ";
  }
  what += "out " + std::to_string(out) + ")";
  throw std::invalid_argument(what);
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The point comes by reference because Pairs keeps its address: the callers' own parameters
// outlive the kernel call, while by-value copies here would be gone on return.
Pairs fromOne(const char* function, const double& latitude, const double& longitude,
              std::span<const double> latitudes, std::span<const double> longitudes,
              std::span<double> out) {
  if (latitudes.size() != longitudes.size() || out.size() != latitudes.size()) {
    throwLengths(function, latitudes.size(), longitudes.size(), kNone, kNone, out.size());
  }
  return {&latitude, &longitude, latitudes.data(), longitudes.data(), out.data(), out.size(), true};
}

// The length of out sets the number of pairs and the other four must match it. All empty is
// accepted, with data pointers that may be null, since the kernels read nothing when n is 0.
Pairs pairwise(const char* function, std::span<const double> fromLatitudes,
               std::span<const double> fromLongitudes, std::span<const double> toLatitudes,
               std::span<const double> toLongitudes, std::span<double> out) {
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

// Mismatched lengths throw from fromOne before the kernel runs, so out is then left untouched.
void distancesFrom(double latitude, double longitude, std::span<const double> latitudes,
                   std::span<const double> longitudes, std::span<double> out) {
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
  kernels().direction(fromOne("directionsFrom", latitude, longitude, latitudes, longitudes, out));
}

void directionsPairwise(std::span<const double> fromLatitudes,
                        std::span<const double> fromLongitudes, std::span<const double> toLatitudes,
                        std::span<const double> toLongitudes, std::span<double> out) {
  kernels().direction(pairwise("directionsPairwise", fromLatitudes, fromLongitudes, toLatitudes,
                               toLongitudes, out));
}

namespace detail {

CpuFeatures cpuFeatures() noexcept {
  CpuFeatures f;
#if defined(ZELMORA_BATCH_X86)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid answers 0 when the processor lacks the leaf, and the flags then keep their initial
  // values.
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.fma = (c >> 12) & 1;
    f.osxsave = (c >> 27) & 1;
    f.avx = (c >> 28) & 1;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    f.avx2 = (b >> 5) & 1;
    f.avx512f = (b >> 16) & 1;
    f.avx512dq = (b >> 17) & 1;
  }
  if (f.osxsave) {  // else XGETBV itself is undefined
    unsigned low = 0, high = 0;
    // ECX = 0 selects XCR0, which comes back split over EDX and EAX.
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // The high half is widened first, as shifting a 32-bit value by 32 is undefined.
    f.xcr0 = (std::uint64_t{high} << 32) | low;
  }
#endif
  return f;
}

// Judges only the features passed in, never the processor itself, so it can be asked about any
// machine.
bool pathRuns(const CpuFeatures& f, BatchPath path) noexcept {
  // XCR0: bit 1 the SSE state, 2 the upper halves of the ymm registers; 5, 6 and 7 the mask
  // registers, the upper halves of zmm0-15 and all of zmm16-31. A processor may have the
  // instructions while the system has not enabled the state (it would not save it on a switch):
  // then they fault.
  constexpr std::uint64_t kYmmState = 0x6, kZmmState = 0xE6;
  // Both bits must be set. An XCR0 of 0x7 passes here but fails the zmm test, as 0x7 & 0xE6 is
  // 0x6; 0xE7 passes both.
  const bool ymm = f.osxsave && (f.xcr0 & kYmmState) == kYmmState;
  switch (path) {
    case BatchPath::Baseline:
      return true;
    case BatchPath::Avx2:
      return ymm && f.avx && f.avx2 && f.fma;
    case BatchPath::Avx512:
      // The compilers take -mavx512f to imply AVX2 (and clang FMA too), and may use them there.
      return f.osxsave && (f.xcr0 & kZmmState) == kZmmState && f.avx512f && f.avx512dq && f.avx &&
             f.avx2 && f.fma;
  }
  return false;
}

// The request is a ceiling, not a demand: "avx512" on a processor with only AVX2 gives Avx2, and
// "avx2" on one with AVX-512 also gives Avx2. A null or unrecognised request sets no limit.
BatchPath chosenPath(const CpuFeatures& f, const char* request) noexcept {
  BatchPath widest = BatchPath::Avx512;
  if (request) {
    for (BatchPath p : {BatchPath::Baseline, BatchPath::Avx2, BatchPath::Avx512}) {
      if (std::strcmp(request, batchPathName(p)) == 0) widest = p;
    }
  }
  for (BatchPath p : {BatchPath::Avx512, BatchPath::Avx2}) {
    // Comparing the values as integers needs the enumerators to ascend from Baseline through Avx2
    // to Avx512.
    if (static_cast<int>(p) <= static_cast<int>(widest) && pathRuns(f, p)) return p;
  }
  return BatchPath::Baseline;
}

// A refused path throws before the store, so the current choice stands. A batch call already
// running keeps the table it loaded.
void setBatchPath(BatchPath path) {
  const Kernels* k = kernelsFor(path);
  if (!k) throw std::invalid_argument("setBatchPath: that code path does not run here");
  active.store(k, std::memory_order_relaxed);
}

}  // namespace detail

bool batchPathRuns(BatchPath path) noexcept {
  return kernelsFor(path) != nullptr;
}

// Recovers the path from the address of the active table. If nothing was chosen yet, kernels()
// makes the choice now.
BatchPath batchPath() noexcept {
  const Kernels* k = &kernels();
#if defined(ZELMORA_BATCH_X86)
  if (k == &batch::kAvx512Kernels) return BatchPath::Avx512;
  if (k == &batch::kAvx2Kernels) return BatchPath::Avx2;
#endif
  (void)k;
  return BatchPath::Baseline;
}

// chosenPath compares requests with these exact, case-sensitive strings, so changing one also
// changes what ZELMORA_BATCH_PATH accepts.
const char* batchPathName(BatchPath path) noexcept {
  switch (path) {
    case BatchPath::Baseline:
      return "baseline";
    case BatchPath::Avx2:
      return "avx2";
    case BatchPath::Avx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace zelmora::geodesy
