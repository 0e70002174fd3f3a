#pragma once

#include <vector>

#include "IPlugStructs.h"

namespace iplug {

// The audio side of a plug-in: the render and reset callbacks and what the
// wrapper tells them (sample rate, block size, connected channels, host time).
class IPlugProcessor {
 public:
  struct IOConfig {
    int nIn;
    int nOut;
  };

  explicit IPlugProcessor(const Config& config);
  virtual ~IPlugProcessor();
  IPlugProcessor(const IPlugProcessor&) = delete;
  IPlugProcessor& operator=(const IPlugProcessor&) = delete;

  // Render thread. The default copies connected inputs to the outputs.
  virtual void ProcessBlock(sample** inputs, sample** outputs, int nFrames);
  // Host thread, on reset, a new sample rate or a bypass change.
  virtual void OnReset() {}

  double GetSampleRate() const { return mSampleRate; }
  int GetBlockSize() const { return mBlockSize; }
  int GetLatency() const { return mLatency; }
  int GetTailSize() const { return mTailSize; }
  void SetTailSize(int tailSize) { mTailSize = tailSize; }
  int NChannelsConnected(ERoute direction) const { return mChannelsConnected[direction]; }
  int MaxNChannels(ERoute direction) const;
  const std::vector<IOConfig>& GetIOConfigs() const { return mIOConfigs; }
  bool LegalIO(int nIn, int nOut) const;

  // The host time of the current render call.
  const ITimeInfo& GetTimeInfo() const { return mTimeInfo; }
  double GetTempo() const { return mTimeInfo.mTempo; }
  double GetPPQPos() const { return mTimeInfo.mPPQPos; }

  // Set by the wrapper.
  void SetSampleRate(double sampleRate) { mSampleRate = sampleRate; }
  void SetBlockSize(int blockSize) { mBlockSize = blockSize; }
  void SetChannelConnections(ERoute direction, int nConnected);
  void SetTimeInfo(const ITimeInfo& timeInfo) { mTimeInfo = timeInfo; }

  // Parses "1-2 2-2" into pairs; malformed words are skipped.
  static std::vector<IOConfig> ParseChannelIO(const char* channelIOStr);

 private:
  double mSampleRate = 44100.0;
  int mBlockSize = 0;
  int mLatency = 0;
  int mTailSize = 0;
  int mChannelsConnected[2] = {0, 0};
  std::vector<IOConfig> mIOConfigs;
  ITimeInfo mTimeInfo;
};

}  // namespace iplug
