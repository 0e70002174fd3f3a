#pragma once

// Audio files on libsndfile, read and written block by block so that a render
// holds a few blocks whatever the length of the recording.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kadrune_platform {

// Planar stereo audio; a mono file is read into both channels.
struct StereoAudio {
  double sampleRate = 0.0;
  std::vector<float> left;
  std::vector<float> right;
};

// Planar stereo frames, a block at a time.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills up to `frames` frames of both channels and returns how many; fewer
  // only at the end of the source (or after a read error, see Error()).
  virtual std::size_t Read(double* left, double* right, std::size_t frames) = 0;
  // The frames the source says it holds; -1 when it does not say.
  virtual std::int64_t ExpectedFrames() const = 0;
  // Why the last Read ended early, when it was not the end of the source.
  virtual std::string Error() const { return {}; }
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Returns an empty string on success, else a one-line reason.
  virtual std::string Write(const double* left, const double* right, std::size_t frames) = 0;
};

// An audio file libsndfile reads, mono or stereo; mono feeds both channels.
class AudioReader final : public FrameSource {
 public:
  AudioReader() = default;
  ~AudioReader() override;
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // Returns an empty string on success, else a reason that says whether the
  // file is missing, is not audio, is damaged or holds no frames.
  std::string Open(const std::string& path);
  double SampleRate() const { return sampleRate_; }
  int Channels() const { return channels_; }

  std::size_t Read(double* left, double* right, std::size_t frames) override;
  std::int64_t ExpectedFrames() const override { return expectedFrames_; }
  std::string Error() const override { return error_; }

 private:
  SNDFILE* file_ = nullptr;
  std::string path_;
  double sampleRate_ = 0.0;
  int channels_ = 0;
  std::int64_t expectedFrames_ = -1;
  std::string error_;
  std::vector<double> interleaved_;
};

// The most frames of stereo float audio a WAV file can hold: its sizes are
// 32-bit, and its header takes room too (a kibibyte is more than it needs).
inline constexpr std::int64_t kWavMostFrames = (std::int64_t{0xFFFFFFFF} - 1024) / 8;

// A stereo 32-bit float WAV written to a descriptor the caller owns. It has no
// PEAK chunk (which carries a time stamp), so equal audio gives equal bytes.
// Audio that may outgrow WAV is written as RF64, which libsndfile writes as a
// WAV after all when it ends under 4 GiB (its PEAK chunk, which libsndfile
// always writes there, has its time stamp set to 0).
class WavFloatWriter final : public FrameSink {
 public:
  WavFloatWriter() = default;
  ~WavFloatWriter() override;
  WavFloatWriter(const WavFloatWriter&) = delete;
  WavFloatWriter& operator=(const WavFloatWriter&) = delete;

  // `name` is the file the user will see, for messages. `mostFrames` is the
  // most frames the file will be given, or -1 when that is not known: a plain
  // WAV when they fit `wavMostFrames`, else RF64 (a test gives a smaller WAV
  // limit to see the choice without gigabytes).
  std::string Open(int fd, double sampleRate, const std::string& name, std::int64_t mostFrames,
                   std::int64_t wavMostFrames = kWavMostFrames);
  // Whether the file is written as RF64 (a WAV again if it stays small).
  bool MayBecomeRf64() const { return rf64_; }
  std::string Write(const double* left, const double* right, std::size_t frames) override;
  std::string Write(const float* left, const float* right, std::size_t frames);
  // Completes the header. Returns an empty string on success.
  std::string Close();

 private:
  template <typename Sample>
  std::string WriteFrames(const Sample* left, const Sample* right, std::size_t frames);

  SNDFILE* file_ = nullptr;
  int fd_ = -1;
  std::string name_;
  bool rf64_ = false;
  std::int64_t written_ = 0;
  std::int64_t wavMostFrames_ = kWavMostFrames;
  std::vector<float> interleaved_;
};

// Whole files, for tests and small inputs. Returns an empty string on success,
// else a one-line reason.
std::string ReadAudioFile(const std::string& path, StereoAudio& out);

// Writes a 32-bit float WAV that replaces `path` only once it is complete.
std::string WriteWavFloat(const std::string& path, const StereoAudio& audio);

}  // namespace kadrune_platform
