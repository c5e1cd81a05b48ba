#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Transcribe/SegmentWavWriter.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"

namespace quorvan::engine {
namespace {

std::uint32_t u32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

Bytes wavBytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(TranscribeWav, EmptyEncodingIsTheBareHeader) {
  const Bytes h = WavCodec::encode({});
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  EXPECT_EQ(u32(h, 4), 36u);
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(h, 16), 16u);
  EXPECT_EQ(u32(h, 24), 16000u);
  EXPECT_EQ(u32(h, 28), 32000u);
  EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
  EXPECT_EQ(u32(h, 40), 0u);
  EXPECT_EQ(WavCodec::durationSeconds(h), 0.0);
  EXPECT_EQ(WavCodec::durationSeconds(Bytes(h.begin(), h.end() - 1)), std::nullopt);
  EXPECT_THROW(WavCodec::header(-1), std::invalid_argument);
  EXPECT_THROW(WavCodec::header(4294967260LL), std::invalid_argument);
  EXPECT_EQ(u32(WavCodec::header(4294967259LL), 4), 4294967295u);
}

TEST(TranscribeWav, ReadersWalkChunksPadsAndLyingSizes) {
  const Bytes pcm{1, 0, 2, 0, 3, 0, 4, 0};
  // An odd "LIST" chunk before "data": its pad byte must be skipped.
  const Bytes head = WavCodec::header(0);
  Bytes withList(head.begin(), head.begin() + 36);
  for (char c : std::string("LIST\x05\0\0\0abcde\0", 14)) withList.push_back(std::uint8_t(c));
  const Bytes tail = WavCodec::wrap(pcm);
  withList.insert(withList.end(), tail.begin() + 36, tail.end());
  EXPECT_EQ(WavCodec::pcmBytes(withList), pcm);
  EXPECT_DOUBLE_EQ(*WavCodec::durationSeconds(withList), 8.0 / 32000);

  // A header claiming more data than present yields what is there.
  Bytes liar = WavCodec::wrap(pcm);
  liar[40] = 0xFF;
  liar[41] = 0xFF;
  EXPECT_EQ(WavCodec::pcmBytes(liar), pcm);
  EXPECT_DOUBLE_EQ(*WavCodec::durationSeconds(liar), 8.0 / 32000);

  // A chunk whose size runs past the end hides everything after it.
  Bytes huge = WavCodec::wrap(pcm);
  std::memcpy(&huge[36], "JUNK\xff\xff\xff\x7f", 8);
  EXPECT_EQ(WavCodec::pcmBytes(huge), std::nullopt);
  EXPECT_EQ(WavCodec::durationSeconds(wavBytesOf(std::string(60, 'x'))), std::nullopt);
  EXPECT_EQ(WavCodec::pcmBytes({}), std::nullopt);
}

TEST(TranscribeWav, WriterStreamsAMinuteAndPatchesTheHeaderOnce) {
  quorvan::testing::TempDir dir;
  const auto path = (dir / "seg.wav").string();
  quorvan::testing::writeFile(path, "old content");
  chmod(path.c_str(), 0644);
  SegmentWavWriter w(path);
  EXPECT_EQ(WavCodec::durationSeconds(wavBytesOf(quorvan::testing::readFile(path))), 0.0);  // open: size 0
  const std::vector<std::int16_t> second(16000, 3);
  for (int i = 0; i < 60; ++i) w.append(second);
  w.append({});
  EXPECT_TRUE(w.isNearSilent());
  EXPECT_EQ(w.close(), 960000);
  w.append({4});
  EXPECT_EQ(w.close(), 960000);
  const Bytes file = wavBytesOf(quorvan::testing::readFile(path));
  EXPECT_EQ(file.size(), 1920044u);
  EXPECT_EQ(WavCodec::durationSeconds(file), 60.0);
  EXPECT_EQ(u32(file, 4), 1920036u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TranscribeWav, WriterPeakAndOddSizes) {
  quorvan::testing::TempDir dir;
  SegmentWavWriter w((dir / "a.wav").string());
  w.append({-3, 2, 0});
  EXPECT_TRUE(w.isNearSilent());
  w.append({-32768});
  EXPECT_DOUBLE_EQ(w.peakLinear(), 1.0);
  EXPECT_FALSE(w.isNearSilent());
  EXPECT_EQ(w.written(), 4);
  w.close();
  EXPECT_EQ(WavCodec::pcmBytes(wavBytesOf(quorvan::testing::readFile(dir / "a.wav"))), (Bytes{0xFD, 0xFF, 2, 0, 0, 0, 0, 0x80}));

  SegmentWavWriter four((dir / "b.wav").string());
  four.append({4});
  EXPECT_FALSE(four.isNearSilent());
  EXPECT_THROW(SegmentWavWriter((dir / "missing" / "c.wav").string()), quorvan::SystemError);
}

TEST(TranscribeWav, AFailedWriteIsReportedAndTheHeaderDescribesOnlyWhatTheFileHolds) {
  quorvan::testing::TempDir dir;
  const auto path = (dir / "full.wav").string();
  SegmentWavWriter w(path);
  // The file may grow to the header, 500 samples and one stray byte; past that every
  // write fails with EFBIG (the signal that would stop the process is ignored).
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 44 + 1001;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool first = w.append(std::vector<std::int16_t>(300, 7));
  const bool second = w.append(std::vector<std::int16_t>(300, 9));
  const bool third = w.append({1});
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(third);  // a failed writer takes no more samples
  EXPECT_EQ(w.failure(), EFBIG);
  EXPECT_EQ(w.written(), 500);
  EXPECT_EQ(w.close(), 500);
  const Bytes file = wavBytesOf(quorvan::testing::readFile(path));
  EXPECT_EQ(file.size(), 1044u);
  EXPECT_EQ(u32(file, 40), 1000u);
  EXPECT_EQ(u32(file, 4), 1036u);
  EXPECT_DOUBLE_EQ(*WavCodec::durationSeconds(file), 500.0 / 16000);
}

}  // namespace
}  // namespace quorvan::engine
