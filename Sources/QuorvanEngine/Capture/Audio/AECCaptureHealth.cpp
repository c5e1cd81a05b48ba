#include "QuorvanEngine/Capture/Audio/AECCaptureHealth.h"

#include <charconv>
#include <cmath>

namespace quorvan::engine {

std::string_view rawValue(AECCaptureLane lane) {
  switch (lane) {
    case AECCaptureLane::ioproc: return "ioproc";
    case AECCaptureLane::bufferShape: return "bufferShape";
    case AECCaptureLane::decode: return "decode";
    case AECCaptureLane::mic: return "mic";
    case AECCaptureLane::tapAbsent: return "tapAbsent";
    case AECCaptureLane::reference: return "reference";
    case AECCaptureLane::framing: return "framing";
    case AECCaptureLane::referenceActivity: return "referenceActivity";
  }
  return "";
}

std::string AECCaptureHealth::describe(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < 0.0001 || magnitude > 18014398509481984.0);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value,
                               exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, r.ptr);
  if (!exponent && text.find('.') == std::string::npos) text += ".0";
  return text;
}

AECCaptureVerdict AECCaptureHealth::judge(const AECCaptureTally& t, AECCaptureMode mode) {
  using L = AECCaptureLane;
  const auto n = [](int v) { return std::to_string(v); };
  const auto d = [](double v) { return describe(v); };
  const bool shared = mode == AECCaptureMode::sharedClock;
  if (t.chunks < 1)
    return AECCaptureVerdict::fail(
        L::ioproc,
        "the IOProc never fired — no callbacks at all. If the tapped process was not PLAYING audio that is "
        "expected: an aggregate whose tap targets are idle never starts its IO. Re-run against a process that is "
        "actively rendering.");
  if (t.shapeFaults >= 1)
    return AECCaptureVerdict::fail(
        L::bufferShape,
        n(t.shapeFaults) + " of " + n(t.chunks) + " IOProc callbacks arrived with " +
            "an UNEXPECTED buffer-list shape (the last one carried " + n(t.nbuf) + " buffers). The decode assumes " +
            "one INTERLEAVED buffer per device — mic first, tap last. A non-interleaved device presents " +
            "one buffer PER CHANNEL, so the 'reference' would be a channel of the mic: real audio, wrong " +
            "source, and every other check here would still pass. Numbers from this run mean nothing.");
  if (t.micSamples < 1 || (shared && t.refSamples < 1))
    return AECCaptureVerdict::fail(L::decode, n(t.chunks) + " chunks arrived but decoded to ZERO samples " + "(mic " +
                                                  n(t.micSamples) + ", reference " + n(t.refSamples) +
                                                  ") — the buffer-list read is broken (m:494).");
  if (!std::isfinite(t.micRMS) || !std::isfinite(t.refRMS))
    return AECCaptureVerdict::fail(
        L::decode, "an RMS is not finite (mic " + d(t.micRMS) + ", reference " + d(t.refRMS) + ") — " +
                       "energy can only be inf or NaN if the decode read garbage memory as Float samples. This is "
                       "the m:494 pointer class of fault, NOT a quiet room: treat the whole run as void.");
  if (t.micRMS <= silenceFloor)
    return AECCaptureVerdict::fail(L::mic, "the MIC lane is digital silence (RMS " + d(t.micRMS) + ", below the " +
                                               d(silenceFloor) +
                                               " floor — under one Int16 LSB of 3.05e-5 it would write literal "
                                               "zeros) across " +
                                               n(t.micSamples) + " samples — the microphone grant or the input "
                                                                 "device is dead.");
  const auto framing = [&] {
    return AECCaptureVerdict::fail(L::framing, "no 16 kHz frames reached the pen path despite " + n(t.micSamples) +
                                                   " mic samples — the resampler or the frame loop is starving.");
  };
  if (!shared) return t.frames > 0 ? AECCaptureVerdict::pass() : framing();
  if (!t.tapBufferPresent)
    return AECCaptureVerdict::fail(
        L::tapAbsent,
        "there was NO TAP BUFFER to read a far end out of: the IOProc " + std::string("presented ") + n(t.nbuf) +
            " buffer(s), so the reference you are looking at is ZERO-PADDING " +
            "invented by the decode, not captured audio. The process tap or the aggregate was never " +
            "built — check AudioHardwareCreateProcessTap, the tap list in the aggregate description, " +
            "and the 'tapautostart' key. This is NOT a TCC problem: a denied grant still delivers a " +
            "buffer, just a silent one, and that case is reported as the 'reference' lane instead.");
  if (t.refRMS <= silenceFloor)
    return AECCaptureVerdict::fail(
        L::reference, "the REFERENCE lane is digital silence (RMS " + d(t.refRMS) + ") " + "across " +
                          n(t.refSamples) + " samples — a tap buffer WAS present (" + n(t.nbuf) + " buffers) and it " +
                          "carried zeros. Either nothing was playing, or this process's TCC identity lacks " +
                          "NSAudioCaptureUsageDescription and the process tap is handing back silence with no error " +
                          "and no dialog (m:487).");
  if (t.frames < 1) return framing();
  if (t.activeFrames > 0) return AECCaptureVerdict::pass();
  return AECCaptureVerdict::fail(L::referenceActivity, "the reference was never ACTIVE over " + n(t.frames) +
                                                           " frames — " +
                                                           "ERLE is measured over zero frames and means nothing. The "
                                                           "AEC did no work.");
}

}  // namespace quorvan::engine
