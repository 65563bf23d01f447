// The vector paths' kernels (src/geodesy/batch_lanes.h) over registers emulated in plain C++:
// four lanes, as AVX2's, and eight, as AVX-512's, both with masks of one bit per lane and
// masked tails as AVX-512 has them. They run on any processor, so the logic of every width is
// checked here even where the processor cannot run the width itself; where it can, the tests
// also check that the real registers give bit for bit what their emulation gives.
#pragma once

#include "geodesy/batch_kernels.h"

namespace zelmora::geodesy::batch::emulated {

extern const Kernels kFourLanes;
extern const Kernels kEightLanes;

}  // namespace zelmora::geodesy::batch::emulated
