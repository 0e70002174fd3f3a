/*
 * Keeps the channel layouts and connection counts of the audio side. The constructor parses the
 * config's layout string once into input-output pairs, which the queries then search, and starts
 * both directions at their widest. The default ProcessBlock follows the connected counts, so those
 * must match the buffers passed to it.
 */
#include "IPlugProcessor.h"

#include <cstdlib>
#include <cstring>

namespace iplug {

IPlugProcessor::IPlugProcessor(const Config& config)
    : mLatency(config.latency), mIOConfigs(ParseChannelIO(config.channelIOStr)) {
  mChannelsConnected[kInput] = MaxNChannels(kInput);
  mChannelsConnected[kOutput] = MaxNChannels(kOutput);
}

IPlugProcessor::~IPlugProcessor() = default;

void IPlugProcessor::ProcessBlock(sample** inputs, sample** outputs, int nFrames) {
  const int nIn = NChannelsConnected(kInput);
  const int nOut = NChannelsConnected(kOutput);
  for (int c = 0; c < nOut; ++c) {
    // Extra outputs repeat the last input: with 1 in and 2 out, both outputs read input 0. Without
    // inputs the outputs are silent.
    for (int s = 0; s < nFrames; ++s) outputs[c][s] = nIn > 0 ? inputs[c < nIn ? c : nIn - 1][s] : 0.0;
  }
}

// Each direction is judged separately, so "1-2 2-1" gives 2 for both although LegalIO(2, 2) is
// false. No layouts gives 0.
int IPlugProcessor::MaxNChannels(ERoute direction) const {
  int n = 0;
  for (const IOConfig& io : mIOConfigs) {
    const int v = direction == kInput ? io.nIn : io.nOut;
    if (v > n) n = v;
  }
  return n;
}

bool IPlugProcessor::LegalIO(int nIn, int nOut) const {
  for (const IOConfig& io : mIOConfigs) {
    if (io.nIn == nIn && io.nOut == nOut) return true;
  }
  return false;
}

void IPlugProcessor::SetChannelConnections(ERoute direction, int nConnected) {
  // Clamps to 0 through kMaxChannels: -1 becomes 0 and 5 becomes 2.
  mChannelsConnected[direction] = nConnected < 0 ? 0 : (nConnected > kMaxChannels ? kMaxChannels : nConnected);
}

// "1-2 2-2" gives {1, 2} and {2, 2}, in that order, with duplicates kept. Null gives an empty
// list.
std::vector<IPlugProcessor::IOConfig> IPlugProcessor::ParseChannelIO(const char* channelIOStr) {
  std::vector<IOConfig> configs;
  if (channelIOStr == nullptr) return configs;
  const char* p = channelIOStr;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    char* end = nullptr;
    const long in = std::strtol(p, &end, 10);
    if (end == p || *end != '-') {
      while (*p != '\0' && *p != ' ') ++p;
      continue;
    }
    const char* q = end + 1;
    const long out = std::strtol(q, &end, 10);
    // The range test comes before the narrowing to int, so "3-2" and numbers too big for long,
    // which strtol clamps, are both dropped.
    if (end == q || (*end != ' ' && *end != '\0') || in < 0 || out < 0 || in > kMaxChannels || out > kMaxChannels) {
      p = end == q ? q : end;
      while (*p != '\0' && *p != ' ') ++p;
      continue;
    }
    configs.push_back({static_cast<int>(in), static_cast<int>(out)});
    p = end;
  }
  return configs;
}

}  // namespace iplug
