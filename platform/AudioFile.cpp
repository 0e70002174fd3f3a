#include "AudioFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "OutputFile.h"

namespace kadrune_platform {

namespace {

// What a RIFF WAVE header says, read apart from libsndfile: libsndfile trims
// the frame count of a cut-off file to what is there, and names a header with
// a sample rate of 0 only as an incomplete structure.
struct WavHeader {
  bool isWav = false;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint16_t blockAlign = 0;
  std::int64_t dataBytes = -1;  // -1: no data chunk, or its size is left open
};

// Builds the value from bytes, so the host's byte order does not matter. The bytes 44 AC 00 00
// (hex) give 68 + 172 * 256 = 44100.
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Walks the chunks until it meets the data chunk, a short read or a failed seek, and returns
// whatever it has gathered by then. Fields not reached keep their defaults, and Open tests for
// those before using them.
WavHeader ReadWavHeader(const std::string& path) {
  WavHeader header;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return header;
  unsigned char head[12];
  if (std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WAVE", 4) == 0) {
    header.isWav = true;
    // A handful of chunks come before the data in any file a tool writes.
    for (int chunk = 0; chunk < 64; ++chunk) {
      unsigned char id[8];
      if (std::fread(id, 1, sizeof id, f) != sizeof id) break;
      const std::uint32_t size = Le32(id + 4);
      // A fmt chunk shorter than 16 bytes cannot fill the buffer below, so it is skipped like an
      // unknown chunk.
      if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
        unsigned char fmt[16];
        if (std::fread(fmt, 1, sizeof fmt, f) != sizeof fmt) break;
        header.channels = static_cast<std::uint16_t>(fmt[2] | (fmt[3] << 8));
        header.sampleRate = Le32(fmt + 4);
        header.blockAlign = static_cast<std::uint16_t>(fmt[12] | (fmt[13] << 8));
        // Sixteen bytes are already consumed, and RIFF pads odd chunks to an even length. A size
        // of 18 skips 2 more bytes; a size of 17 skips 1 plus the pad byte.
        if (std::fseek(f, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR) != 0) break;
      } else if (std::memcmp(id, "data", 4) == 0) {
        // 0 and 0xFFFFFFFF are what streaming writers leave when they cannot go back.
        if (size != 0 && size != 0xFFFFFFFFu) header.dataBytes = size;
        // The samples themselves are not needed, so the walk stops here; a fmt chunk placed after
        // the data would leave blockAlign at 0.
        break;
      } else if (std::fseek(f, static_cast<long>(size) + (size & 1), SEEK_CUR) != 0) {
        break;
      }
    }
  }
  std::fclose(f);
  return header;
}

// libsndfile always gives an RF64 file a PEAK chunk, which carries the time
// of writing: its time stamp is set to 0 so that equal audio gives equal
// bytes in RF64 too. The chunk comes before the data, in the first few
// hundred bytes. Returns an empty string, else why the file could not be read
// or written.
std::string ClearPeakTimeStamp(int fd) {
  std::array<unsigned char, 1024> head{};
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got < 0) return std::strerror(errno);
  const auto size = static_cast<std::size_t>(got);
  for (std::size_t at = 12; at + 8 <= size;) {
    const std::uint32_t bytes = Le32(head.data() + at + 4);
    if (std::memcmp(head.data() + at, "data", 4) == 0) break;
    if (std::memcmp(head.data() + at, "PEAK", 4) == 0 && bytes >= 8) {
      constexpr std::array<unsigned char, 4> kNoTime{};
      // After the chunk's id, size and version.
      if (pwrite(fd, kNoTime.data(), kNoTime.size(), static_cast<off_t>(at + 12)) != 4) return std::strerror(errno);
      break;
    }
    at += 8 + std::size_t{bytes} + (bytes & 1);
  }
  return {};
}

std::string NotAudio(const std::string& path, const std::string& why) {
  return "'" + path + "' is not audio that can be read: " + why;
}

}  // namespace

AudioReader::~AudioReader() {
  if (file_ != nullptr) sf_close(file_);
}

std::string AudioReader::Open(const std::string& path) {
  path_ = path;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "cannot read '" + path + "': " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "'" + path + "' is a folder, not an audio file";
  const bool regular = S_ISREG(st.st_mode);
  // Only a regular file can be read twice; a FIFO is left to libsndfile alone.
  const WavHeader header = regular ? ReadWavHeader(path) : WavHeader{};

  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (file_ == nullptr) {
    const int code = sf_error(nullptr);
    const std::string detail = sf_strerror(nullptr);
    if (header.isWav && header.sampleRate == 0) return NotAudio(path, "its header gives a sample rate of 0 Hz");
    // The field is read as a signed number: above 2^31 - 1 it is negative.
    if (header.isWav && header.sampleRate > 0x7FFFFFFFu) {
      return NotAudio(path, "its header gives a negative sample rate (" +
                                std::to_string(static_cast<std::int64_t>(header.sampleRate) - 0x100000000LL) + " Hz)");
    }
    if (header.isWav && header.channels == 0) return NotAudio(path, "its header gives no channels");
    switch (code) {
      case SF_ERR_SYSTEM: return "cannot read '" + path + "': " + detail;
      case SF_ERR_UNRECOGNISED_FORMAT:
        return "'" + path + "' is not an audio file (libsndfile knows no format like it)";
      case SF_ERR_MALFORMED_FILE: return NotAudio(path, "the file is damaged (" + detail + ")");
      case SF_ERR_UNSUPPORTED_ENCODING: return NotAudio(path, "its encoding is not supported (" + detail + ")");
      default: return NotAudio(path, detail);
    }
  }
  if (info.channels < 1 || info.channels > 2) {
    return "'" + path + "' has " + std::to_string(info.channels) + " channels; only mono and stereo are accepted";
  }
  if (info.samplerate < 1) return NotAudio(path, "its header gives no usable sample rate");
  sampleRate_ = info.samplerate;
  channels_ = info.channels;
  if (info.frames >= 0 && info.frames != std::numeric_limits<sf_count_t>::max()) expectedFrames_ = info.frames;
  if (header.isWav && header.dataBytes > 0 && header.blockAlign > 0) {
    const std::int64_t announced = header.dataBytes / header.blockAlign;
    if (announced > expectedFrames_) expectedFrames_ = announced;
  }
  if (expectedFrames_ == 0) return "'" + path + "' holds no audio: it has a header but no frames";
  return {};
}

// Returns 0 before a successful open. The caller's arrays must each hold `frames` values, of which
// only the returned number are written.
std::size_t AudioReader::Read(double* left, double* right, std::size_t frames) {
  if (file_ == nullptr || frames == 0) return 0;
  const auto channels = static_cast<std::size_t>(channels_);
  if (interleaved_.size() < frames * channels) interleaved_.resize(frames * channels);
  const sf_count_t got = sf_readf_double(file_, interleaved_.data(), static_cast<sf_count_t>(frames));
  // A short count alone may just be the end of the file; the library's error state tells the two
  // apart, and Error() then carries the reason.
  if (got < static_cast<sf_count_t>(frames) && sf_error(file_) != SF_ERR_NO_ERROR) {
    error_ = "cannot read '" + path_ + "': " + sf_strerror(file_);
  }
  const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = interleaved_[i * channels];
    right[i] = channels == 2 ? interleaved_[i * 2 + 1] : left[i];
  }
  return n;
}

WavFloatWriter::~WavFloatWriter() {
  if (file_ != nullptr) sf_close(file_);
}

std::string WavFloatWriter::Open(int fd, double sampleRate, const std::string& name, std::int64_t mostFrames,
                                 std::int64_t wavMostFrames) {
  name_ = name;
  fd_ = fd;
  wavMostFrames_ = wavMostFrames;
  written_ = 0;
  // RF64 only where it is needed: libsndfile's WAV fallback from RF64 is a
  // WAVE_FORMAT_EXTENSIBLE file with a JUNK chunk, not the plain WAV a
  // render that surely fits gives byte for byte.
  rf64_ = mostFrames < 0 || mostFrames > wavMostFrames;
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = 2;
  info.format = (rf64_ ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) return "cannot write '" + name + "': " + sf_strerror(nullptr);
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (rf64_ && sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE) != SF_TRUE) {
    sf_close(file_);
    file_ = nullptr;
    return "cannot write '" + name + "': the audio library cannot write a file that may outgrow 4 GiB";
  }
  return {};
}

// A WAV whose sizes wrap past 4 GiB reads as a fraction of its audio: more
// frames than the caller announced fail rather than make one.
template <typename Sample>
std::string WavFloatWriter::WriteFrames(const Sample* left, const Sample* right, std::size_t frames) {
  if (file_ == nullptr) return "cannot write '" + name_ + "': the file is not open";
  if (!rf64_ && written_ + static_cast<std::int64_t>(frames) > wavMostFrames_) {
    return "cannot write '" + name_ + "': the render outgrew the " + std::to_string(wavMostFrames_) +
           " frames a WAV file holds, as its input gave more frames than it announced";
  }
  if (interleaved_.size() < frames * 2) interleaved_.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved_[i * 2] = static_cast<float>(left[i]);
    interleaved_[i * 2 + 1] = static_cast<float>(right[i]);
  }
  const sf_count_t wrote = sf_writef_float(file_, interleaved_.data(), static_cast<sf_count_t>(frames));
  if (wrote != static_cast<sf_count_t>(frames)) return "cannot write '" + name_ + "': " + sf_strerror(file_);
  written_ += wrote;
  return {};
}

std::string WavFloatWriter::Write(const float* left, const float* right, std::size_t frames) {
  return WriteFrames(left, right, frames);
}

std::string WavFloatWriter::Write(const double* left, const double* right, std::size_t frames) {
  return WriteFrames(left, right, frames);
}

std::string WavFloatWriter::Close() {
  if (file_ == nullptr) return {};
  SNDFILE* file = file_;
  file_ = nullptr;
  // The header is written here first, while the file can still say why a
  // write failed: sf_close frees that message and keeps only a code.
  sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  std::string err;
  if (sf_error(file) != SF_ERR_NO_ERROR) err = "cannot write '" + name_ + "': " + sf_strerror(file);
  const int closed = sf_close(file);
  if (err.empty() && closed != SF_ERR_NO_ERROR) err = "cannot write '" + name_ + "': " + sf_error_number(closed);
  if (err.empty() && rf64_) {
    if (std::string why = ClearPeakTimeStamp(fd_); !why.empty()) err = "cannot write '" + name_ + "': " + why;
  }
  return err;
}

// If opening fails, `out` is untouched. If reading fails midway, `out` keeps the frames decoded so
// far along with the returned reason.
std::string ReadAudioFile(const std::string& path, StereoAudio& out) {
  AudioReader reader;
  if (std::string err = reader.Open(path); !err.empty()) return err;
  out.sampleRate = reader.SampleRate();
  out.left.clear();
  out.right.clear();
  constexpr std::size_t kBlock = 4096;
  double l[kBlock];
  double r[kBlock];
  for (;;) {
    const std::size_t n = reader.Read(l, r, kBlock);
    for (std::size_t i = 0; i < n; ++i) {
      out.left.push_back(static_cast<float>(l[i]));
      out.right.push_back(static_cast<float>(r[i]));
    }
    // A short block means either the end or an error; the return below distinguishes them.
    if (n < kBlock) break;
  }
  return reader.Error();
}

std::string WriteWavFloat(const std::string& path, const StereoAudio& audio) {
  ReplacementFile file;
  if (std::string err = file.Create(path); !err.empty()) return err;
  WavFloatWriter writer;
  if (std::string err = writer.Open(file.Descriptor(), audio.sampleRate, path, static_cast<std::int64_t>(audio.left.size()));
      !err.empty()) {
    return err;
  }
  if (std::string err = writer.Write(audio.left.data(), audio.right.data(), audio.left.size()); !err.empty()) return err;
  if (std::string err = writer.Close(); !err.empty()) return err;
  return file.Commit();
}

}  // namespace kadrune_platform
