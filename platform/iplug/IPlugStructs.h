#pragma once

#include <cstdint>

#include "IPlugConstants.h"

namespace iplug {

// Everything a plug-in tells the framework about itself at construction.
struct Config {
  int nParams = 0;
  int nPresets = 0;
  const char* channelIOStr = "2-2";  // "in-out" pairs separated by spaces
  const char* pluginName = "";
  const char* productName = "";
  const char* mfrName = "";
  int vendorVersion = 0;       // major << 16 | minor << 8 | patch
  std::uint32_t uniqueID = 0;  // component subtype
  std::uint32_t mfrID = 0;     // component manufacturer
  int latency = 0;
  bool plugDoesMidiIn = false;
  bool plugDoesMidiOut = false;
  bool plugDoesMPE = false;
  bool plugDoesChunks = false;
  int plugType = kEffect;
  bool plugHasUI = false;
  int plugWidth = 0;
  int plugHeight = 0;
  int plugMinWidth = 0;
  int plugMaxWidth = 0;
  int plugMinHeight = 0;
  int plugMaxHeight = 0;
  bool plugHostResize = false;
  const char* bundleID = "";
  const char* appGroupID = "";
};

// The framework's construction record; the Audio Unit wrapper reads the name
// of the view factory from it.
struct InstanceInfo {
  const char* mCocoaViewFactoryClassName = "";
};

// Host time of the current render call.
struct ITimeInfo {
  double mTempo = 120.0;
  double mPPQPos = -1.0;  // quarter notes; negative when the host gives none
  double mSamplePos = -1.0;
  bool mTransportIsRunning = false;
};

}  // namespace iplug
