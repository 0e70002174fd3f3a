#include "AudioFile.h"

#include <sndfile.h>

#include <cstdio>

namespace kadrune_platform {

std::string ReadAudioFile(const std::string& path, StereoAudio& out) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return "cannot read '" + path + "': " + sf_strerror(nullptr);
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    return "'" + path + "' has " + std::to_string(info.channels) + " channels; only mono and stereo are accepted";
  }
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  if (got < 0) return "cannot read '" + path + "'";
  const std::size_t frames = static_cast<std::size_t>(got);
  out.sampleRate = info.samplerate;
  out.left.resize(frames);
  out.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out.left[i] = interleaved[i * static_cast<std::size_t>(info.channels)];
    out.right[i] = info.channels == 2 ? interleaved[i * 2 + 1] : out.left[i];
  }
  return {};
}

std::string WriteWavFloat(const std::string& path, const StereoAudio& audio) {
  const std::string temp = path + ".writing";
  SF_INFO info{};
  info.samplerate = static_cast<int>(audio.sampleRate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(temp.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return "cannot write '" + temp + "': " + sf_strerror(nullptr);
  const std::size_t frames = audio.left.size();
  std::vector<float> interleaved(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved[i * 2] = audio.left[i];
    interleaved[i * 2 + 1] = audio.right[i];
  }
  const sf_count_t wrote = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  const int closed = sf_close(file);
  if (wrote != static_cast<sf_count_t>(frames) || closed != 0) {
    std::remove(temp.c_str());
    return "cannot write '" + temp + "'";
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return "cannot replace '" + path + "'";
  }
  return {};
}

}  // namespace kadrune_platform
