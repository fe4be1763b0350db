// Stand-ins for the kernels and set-up hooks that are not written yet.
// Each logs "not implemented" once and fails (a null or 0 result, nothing
// written), so a caller sees a clear log line instead of a link error.
// When a family's real code lands, its owner deletes that family's section
// (or the entries it replaces) from this file; a kernel defined twice is a
// link error, which is the reminder.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "base/log.h"
#include "codec/dispatch.h"

namespace {

// Guards the set of names in NotBuilt, the one piece of state the stubs share. Stubs may run on
// several threads at once, and a std::set must not be changed by two of them together.
std::mutex reportedLock;

// Logs the first use of a missing kernel. Returns 0, which every
// result-returning stub passes on as its failure value.
int NotBuilt(const char* name) {
  // C++ runs this initialiser once even when two threads arrive together, so it can stand before
  // the lock. The set is not deleted, so a stub called while static objects are destroyed at exit
  // still finds it.
  static std::set<std::string>* reported = new std::set<std::string>();
  bool first;
  {
    std::lock_guard<std::mutex> lock(reportedLock);
    // insert reports true when the name was new. If two threads enter the same stub, the first to
    // insert gets true and the second false, so one line is logged.
    first = reported->insert(name).second;
  }
  // Runs after the lock's scope has closed, so other stubs do not wait for the log.
  if (first) PrintLogEcho("%s: not implemented\n", name);
  return 0;
}

}  // namespace

// ==== the rest: motion search windows, prediction, edge and post filters, resampling, converters ====
void C_ConstructAppraximationInit(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*) { NotBuilt("C_ConstructAppraximationInit"); }
// The string is the key in the reported set as well as the text logged. A new stub needs its own
// name there, or its first call would be hidden by the stub it was copied from.
void C_ConstructAppraximationInitB(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*) { NotBuilt("C_ConstructAppraximationInitB"); }
// The result is the same 0 on the first call and on later ones; the log line is what differs.
int C_ConstrApprNew(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*) { return NotBuilt("C_ConstrApprNew"); }
// This 0 does not depend on the blocks passed, so a search that compares such results sees a tie
// between all candidates.
int C_Get8x8in56x56Error(const uint8_t*, const uint8_t*) { return NotBuilt("C_Get8x8in56x56Error"); }
// Logged separately from C_Get8x8in56x56Error, so one run can report both names.
int C_Get8x8in56x56ErrorB(const uint8_t*, const uint8_t*, const uint8_t*) { return NotBuilt("C_Get8x8in56x56ErrorB"); }
int C_Get17x17in8x8ErrorB(const uint8_t*, const uint8_t*, const uint8_t*, int, int) { return NotBuilt("C_Get17x17in8x8ErrorB"); }
int C_Get17x17in8x8Error(const uint8_t*, const uint8_t*, int, int) { return NotBuilt("C_Get17x17in8x8Error"); }
int C_Get33x33in16x16Error(const uint8_t*, const uint8_t*, int, int) { return NotBuilt("C_Get33x33in16x16Error"); }
int C_Get33x33in16x16ErrorB(const uint8_t*, const uint8_t*, const uint8_t*, int, int) { return NotBuilt("C_Get33x33in16x16ErrorB"); }
// NotBuilt's int 0 is converted to 0.0 on return.
double C_GetFrameQuality(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int, int) { return NotBuilt("C_GetFrameQuality"); }
int C_Get8x8in8x8ErrorHQ(const uint8_t*, const uint8_t*) { return NotBuilt("C_Get8x8in8x8ErrorHQ"); }
// The destination keeps its earlier contents, so a caller that reads it next works on old samples.
void C_GetInterpolated17x17(const uint8_t*, uint8_t*, int) { NotBuilt("C_GetInterpolated17x17"); }
void C_FillVerticalLag(const uint8_t*, uint8_t*, int, int) { NotBuilt("C_FillVerticalLag"); }
void C_FillVerticalLag56x56(const uint8_t*, uint8_t*, int, int) { NotBuilt("C_FillVerticalLag56x56"); }
void C_Get8x8From56x56BlockNew(const uint8_t*, uint8_t*, int, int) { NotBuilt("C_Get8x8From56x56BlockNew"); }
void C_NextVerticalLag(int, const uint8_t*, uint8_t*, int, int) { NotBuilt("C_NextVerticalLag"); }
void C_NextVerticalLag56x56(int, const uint8_t*, uint8_t*, int, int) { NotBuilt("C_NextVerticalLag56x56"); }
// The two int pointers are not written through: the caller's variables keep the values they had
// before the call, so they need to be initialised there.
int C_FindMVector8x8B(const uint8_t*, const uint8_t*, const uint8_t*, int*, int*) { return NotBuilt("C_FindMVector8x8B"); }
int C_FindMVector8x8(const uint8_t*, const uint8_t*, int*, int*) { return NotBuilt("C_FindMVector8x8"); }
void C_FilterDemosquito(const uint8_t*, int, uint8_t*, int) { NotBuilt("C_FilterDemosquito"); }
// Filters that take a single buffer leave its samples as they were, so the picture passes through
// unfiltered.
void C_FilterVert(uint8_t*, int, int, int, int, int) { NotBuilt("C_FilterVert"); }
void C_FilterHoriz(uint8_t*, int, int, int, int, int) { NotBuilt("C_FilterHoriz"); }
void C_mFilterVertL(uint8_t*, int) { NotBuilt("C_mFilterVertL"); }
void C_mFilterVertC(uint8_t*, int) { NotBuilt("C_mFilterVertC"); }
void C_mFilterHorC(uint8_t*, int) { NotBuilt("C_mFilterHorC"); }
// The int32_t table is not read, so its contents make no difference here.
void C_Smooth24BlockMsk(uint8_t*, const int32_t*, int, int) { NotBuilt("C_Smooth24BlockMsk"); }
void C_Smooth24BlockMskDering(uint8_t*, const int32_t*, int, int) { NotBuilt("C_Smooth24BlockMskDering"); }
void C_PostfilterDitheringHor(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int) { NotBuilt("C_PostfilterDitheringHor"); }
void C_Block10x10Deblocking(uint8_t*) { NotBuilt("C_Block10x10Deblocking"); }
void C_Block10x10Deblocking4(uint8_t*) { NotBuilt("C_Block10x10Deblocking4"); }
void C_Block10x10DeringingCombo(uint8_t*, int, int) { NotBuilt("C_Block10x10DeringingCombo"); }
// Source and destination are separate here, so doing nothing does not even carry the unfiltered
// samples across. That differs from the single-buffer filters above.
void C_FilterCrossBorderLDCTChannel(const uint8_t*, uint8_t*, int, int, int, int) { NotBuilt("C_FilterCrossBorderLDCTChannel"); }
void C_SubsampleChannel(const uint8_t*, uint8_t*, int, int) { NotBuilt("C_SubsampleChannel"); }
void C_UpsampleChannel(const uint8_t*, uint8_t*, int, int) { NotBuilt("C_UpsampleChannel"); }
void C_MakeWave(const uint8_t*, uint8_t*, int, int) { NotBuilt("C_MakeWave"); }
// Calling C_MakeWave and then this does not bring the source back in the destination, because
// neither writes anything.
void C_InverseWave(const uint8_t*, uint8_t*, int, int, int) { NotBuilt("C_InverseWave"); }
void C_WienerFilter10x10_Luma(const uint8_t*, uint8_t*, int) { NotBuilt("C_WienerFilter10x10_Luma"); }
void C_WienerFilter10x10_Chroma(const uint8_t*, uint8_t*, int) { NotBuilt("C_WienerFilter10x10_Chroma"); }
void C_YUV422ToCrYCbY(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV422ToCrYCbY"); }
// A kernel for one line can be called many times per picture; the reported set keeps that to a
// single log line.
void C_UYVYToYUV420_line(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int) { NotBuilt("C_UYVYToYUV420_line"); }
void C_UYVYToYUV420_line420(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int) { NotBuilt("C_UYVYToYUV420_line420"); }
void C_CrYCbYToYUV420_line420(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int) { NotBuilt("C_CrYCbYToYUV420_line420"); }
void C_CrYCbYToYUV420_line(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int) { NotBuilt("C_CrYCbYToYUV420_line"); }
// The parameter types have to match the declaration callers use. A different list would define an
// overload, and the declared function would stay undefined at link time.
void C_YUV420ToYUV420S(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int) { NotBuilt("C_YUV420ToYUV420S"); }
void C_YUV422ToYUV422S(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int) { NotBuilt("C_YUV422ToYUV422S"); }
void C_YUY2ToUYVY(const uint8_t*, uint8_t*, int) { NotBuilt("C_YUY2ToUYVY"); }
// With a void result, the log line is the caller's one sign that no samples were copied.
void C_YUV420To420(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV420To420"); }
void C_YUV420ToYUY2(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV420ToYUY2"); }
// Has the same parameter list as C_YUV420ToYUY2. Code that picks one of two converters in a
// conditional expression, as CodecVideoOut does, needs such pairs to have the same type.
void C_YUV422ToYUY2(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV422ToYUY2"); }
void C_YUV420ToUYVY(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV420ToUYVY"); }
void C_YUV422ToUYVY(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV422ToUYVY"); }
void C_YUV420ToRGB24(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV420ToRGB24"); }
void C_YUV420ToBMP24(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV420ToBMP24"); }
void C_YUV422ToBMP24(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV422ToBMP24"); }
void C_UYVYToBMP24S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_UYVYToBMP24S"); }
void C_YUV420ToRGB32(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV420ToRGB32"); }
void C_YUV422ToRGB32(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV422ToRGB32"); }
// None of the four buffers is touched, so planes a caller expected to be filled keep their earlier
// picture.
void C_RGB24ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_RGB24ToYUV420"); }
void C_BMP24ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_BMP24ToYUV420"); }
void C_BMP24ToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_BMP24ToYUV422"); }
void C_BMP24ToYUV420IH(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_BMP24ToYUV420IH"); }
void C_RGB32ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_RGB32ToYUV420"); }
void C_RGB32ToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_RGB32ToYUV422"); }
void C_BMP32ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_BMP32ToYUV420"); }
void C_UYVYToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_UYVYToYUV420"); }
void C_UYVYToYUV420_Quasi(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_UYVYToYUV420_Quasi"); }
// Does not fall back to C_YUV420ToYUY2; it writes nothing and logs its own name.
void C_YUV420ToYUY2_Quasi(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV420ToYUY2_Quasi"); }
void C_UYVYToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_UYVYToYUV422"); }
void C_UYVYToYUV420S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_UYVYToYUV420S"); }
void C_UYVYToYUV422S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_UYVYToYUV422S"); }
void C_UYVYToYUV420I(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_UYVYToYUV420I"); }
void C_UYVYToYUV420IH(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_UYVYToYUV420IH"); }
void C_YUY2ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUY2ToYUV420"); }
void C_YUY2ToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUY2ToYUV422"); }
// Takes five ints after the planes, where C_YUV420ToYUV420S takes four, so the two cannot share a
// function pointer type.
void C_YUV420ToYUV420H(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV420ToYUV420H"); }
void C_YUV422ToYUV422H(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV422ToYUV422H"); }
void C_YUV420ToCrYCbY(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_YUV420ToCrYCbY"); }
// Takes six ints where C_YUV422ToCrYCbY takes five, so a call written for one does not fit the
// other.
void C_YUV422ToCrYCbYDither(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int, int) { NotBuilt("C_YUV422ToCrYCbYDither"); }
void C_CrYCbYToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_CrYCbYToYUV420"); }
void C_CrYCbYToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_CrYCbYToYUV422"); }
void C_CrYCbYToYUV420S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_CrYCbYToYUV420S"); }
void C_CrYCbYToYUV422S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_CrYCbYToYUV422S"); }
void C_RGB565ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { NotBuilt("C_RGB565ToYUV420"); }
// Leaves the instance untouched and returns nothing, so set-up code carries on as if it had
// worked.
void InitApproximation(_CodecInstanceStruct*) { NotBuilt("InitApproximation"); }
// Frees nothing, which matches InitApproximation allocating nothing, so the order and number of
// these calls do not matter.
void CloseApproximation(_CodecInstanceStruct*) { NotBuilt("CloseApproximation"); }
void InitWiener() { NotBuilt("InitWiener"); }
// Sets no field of the instance, so later code must not rely on state from this call.
void InitFilterCrossBorderLDCTChannel(_CodecInstanceStruct*, int, int) { NotBuilt("InitFilterCrossBorderLDCTChannel"); }
void ReleaseFilterCrossBorderLDCTChannel(_CodecInstanceStruct*) { NotBuilt("ReleaseFilterCrossBorderLDCTChannel"); }
// Unlike the other stubs it does not call NotBuilt, so tearing down an instance adds no log line
// for it.
void ReleaseSubsampleImageMsk() {}
// ==== end of the rest ====
