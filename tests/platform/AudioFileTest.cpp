#include "AudioFile.h"
#include "TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kadrune_platform::WavFloatWriter;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<float> Ramp(std::size_t frames, float scale) {
  std::vector<float> v(frames);
  for (std::size_t i = 0; i < frames; ++i) v[i] = scale * std::sin(0.01f * static_cast<float>(i));
  return v;
}

class AudioFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }
  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // Writes `frames` frames through a WavFloatWriter; returns the message of
  // the first step that failed, or an empty string.
  std::string WriteThrough(const std::string& path, std::size_t frames, std::int64_t mostFrames,
                           std::int64_t wavMostFrames, bool* rf64 = nullptr) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot open";
    WavFloatWriter writer;
    std::string err = writer.Open(fd, 48000.0, path, mostFrames, wavMostFrames);
    if (rf64 != nullptr) *rf64 = writer.MayBecomeRf64();
    const std::vector<float> left = Ramp(frames, 0.5f), right = Ramp(frames, -0.25f);
    // In blocks, as a render writes.
    for (std::size_t at = 0; err.empty() && at < frames; at += 256) {
      err = writer.Write(left.data() + at, right.data() + at, std::min<std::size_t>(256, frames - at));
    }
    if (err.empty()) err = writer.Close();
    close(fd);
    return err;
  }

  kadrune_test::TempFolder folder_{"kadrune-audio"};
};

// What the writer wrote before it knew RF64: libsndfile's plain float WAV
// without a PEAK chunk.
std::string PlainWavBytes(const std::string& path, std::size_t frames) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return {};
  sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const std::vector<float> left = Ramp(frames, 0.5f), right = Ramp(frames, -0.25f);
  std::vector<float> interleaved(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames));
  sf_close(f);
  return Slurp(path);
}

// A file that surely fits stays the plain WAV it always was, byte for byte;
// one that may outgrow WAV (a smaller limit stands for 4 GiB here) is
// libsndfile's RF64, which it writes as a WAV after all when it ends small;
// one whose length is not known is RF64 too.
TEST_F(AudioFile, TheFormatIsChosenByTheMostFramesTheFileMayHold) {
  constexpr std::size_t kFrames = 3000;
  const std::string plain = PlainWavBytes(Path("reference.wav"), kFrames);
  ASSERT_FALSE(plain.empty());
  const struct {
    const char* what;
    std::int64_t mostFrames;
    std::int64_t wavMostFrames;
    bool rf64;
  } cases[] = {
      {"known to fit", kFrames, kadrune_platform::kWavMostFrames, false},
      {"exactly at the limit", kFrames, kFrames, false},
      {"may outgrow WAV", kFrames + 1, kFrames, true},
      {"a tail that may outgrow WAV", 10 * kFrames, 2 * kFrames, true},
      {"length not known", -1, kadrune_platform::kWavMostFrames, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool rf64 = false;
    ASSERT_EQ(WriteThrough(Path("out.wav"), kFrames, c.mostFrames, c.wavMostFrames, &rf64), "");
    EXPECT_EQ(rf64, c.rf64);
    const std::string bytes = Slurp(Path("out.wav"));
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF") << "a file under 4 GiB is a WAV either way";
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    if (c.rf64) {
      // libsndfile keeps room for the RF64 sizes in a JUNK chunk.
      EXPECT_EQ(bytes.substr(12, 4), "JUNK");
      // And always adds a PEAK chunk there, whose time of writing would make
      // equal renders differ.
      const std::size_t peak = bytes.find("PEAK");
      if (peak != std::string::npos) {
        ASSERT_LT(peak + 16, bytes.size());
        EXPECT_EQ(bytes.substr(peak + 12, 4), std::string(4, '\0')) << "the PEAK chunk carries a time stamp";
      }
    } else {
      EXPECT_EQ(bytes, plain) << "not the bytes the plain WAV writer gives";
    }
    kadrune_platform::StereoAudio audio;
    ASSERT_EQ(kadrune_platform::ReadAudioFile(Path("out.wav"), audio), "");
    EXPECT_EQ(audio.left.size(), kFrames);
    EXPECT_EQ(audio.left, Ramp(kFrames, 0.5f));
    EXPECT_EQ(audio.right, Ramp(kFrames, -0.25f));
  }
}

// A plain WAV chosen for an input that then gives more than it announced
// fails at the limit, where its sizes would wrap and a reader would see a
// fraction of the audio.
TEST_F(AudioFile, APlainWavRefusesMoreFramesThanItCanHold) {
  const std::string err = WriteThrough(Path("out.wav"), 3000, 1000, 2000);
  EXPECT_NE(err.find("cannot write '" + Path("out.wav") + "': the render outgrew the 2000 frames a WAV file holds"),
            std::string::npos)
      << err;
}

// The header is written last; when that fails, the message says why, not
// libsndfile's "No Error" of a file it has already let go.
TEST_F(AudioFile, AFailedHeaderSaysWhy) {
  const std::string path = Path("out.wav");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  WavFloatWriter writer;
  ASSERT_EQ(writer.Open(fd, 48000.0, path, 100), "");
  const std::vector<float> frames = Ramp(100, 0.5f);
  ASSERT_EQ(writer.Write(frames.data(), frames.data(), frames.size()), "");
  // The descriptor now reads only: the header cannot be written back.
  const int readOnly = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  ASSERT_EQ(dup2(readOnly, fd), fd);
  close(readOnly);
  const std::string err = writer.Close();
  close(fd);
  EXPECT_NE(err.find("cannot write '" + path + "': "), std::string::npos) << err;
  EXPECT_NE(err.find(std::strerror(EBADF)), std::string::npos) << err;
  EXPECT_EQ(err.find("No Error"), std::string::npos) << err;
}

}  // namespace
