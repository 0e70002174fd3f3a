#include "RenderCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "AudioFile.h"
#include "DemoPhrase.h"

using kadrune_cli::ParseRenderArgs;
using kadrune_cli::RenderOptions;

TEST(RenderArgs, AcceptsNamesValuesTempoAndBlock) {
  RenderOptions o;
  EXPECT_FALSE(ParseRenderArgs({"in.wav", "out.wav", "--set", "Sync Division=7", "--set", "MIX=1", "--tempo", "98.5",
                                "--block", "64"},
                               o));
  EXPECT_EQ(o.input, "in.wav");
  EXPECT_EQ(o.output, "out.wav");
  ASSERT_EQ(o.settings.size(), 2u);
  EXPECT_EQ(o.settings[0].first, vrindles::kSyncDivision);
  EXPECT_EQ(o.settings[0].second, 7.0);
  EXPECT_EQ(o.bpm, 98.5);
  EXPECT_EQ(o.blockSize, 64);
  RenderOptions demo;
  EXPECT_FALSE(ParseRenderArgs({"out.wav"}, demo));
  EXPECT_TRUE(demo.input.empty());
}

TEST(RenderArgs, RejectsBadInputWithAClearLine) {
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"out.wav", "--set", "MIXX=1"}, "valid names: \"DRIVE\""},
      {{"out.wav", "--set", "MIX=loud"}, "not a number"},
      {{"out.wav", "--set", "Level=13"}, "range -12 to 12"},
      {{"out.wav", "--set", "MIX"}, "NAME=VALUE"},
      {{"out.wav", "--block", "0"}, "block size"},
      {{"out.wav", "--block", "2.5"}, "block size"},
      {{"out.wav", "--tempo", "nan"}, "tempo"},
      {{"out.wav", "--tempo"}, "needs a value"},
      {{}, "missing OUT.wav"},
      {{"a", "b", "c"}, "too many"},
      {{"out.wav", "--loud"}, "unknown option"},
  };
  for (const Case& c : cases) {
    RenderOptions o;
    const auto err = ParseRenderArgs(c.args, o);
    ASSERT_TRUE(err.has_value()) << c.mentions;
    EXPECT_NE(err->find(c.mentions), std::string::npos) << *err;
  }
}

TEST(RenderCommand, FailedRenderKeepsTheExistingOutput) {
  const std::string out = testing::TempDir() + "kadrune_keep.wav";
  { std::ofstream(out) << "precious"; }
  EXPECT_NE(kadrune_cli::RunRenderCommand({testing::TempDir() + "does-not-exist.wav", out}), 0);
  std::ifstream in(out);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
  std::remove(out.c_str());
}

TEST(RenderCommand, RendersAMonoFileToStereoFloat) {
  const std::string in = testing::TempDir() + "kadrune_mono_in.wav";
  const std::string out = testing::TempDir() + "kadrune_mono_out.wav";
  kadrune_platform::StereoAudio mono = kadrune_cli::MakeDemoPhrase(22050.0, 120.0);
  mono.left.resize(4410);
  mono.right = mono.left;
  ASSERT_EQ(kadrune_platform::WriteWavFloat(in, mono), "");
  ASSERT_EQ(kadrune_cli::RunRenderCommand({in, out, "--set", "MIX=0", "--set", "DRIVE=0", "--block", "7"}), 0);
  kadrune_platform::StereoAudio result;
  ASSERT_EQ(kadrune_platform::ReadAudioFile(out, result), "");
  EXPECT_EQ(result.sampleRate, 22050.0);
  ASSERT_EQ(result.left.size(), 4410u);
  // MIX 0 with no drive is the input itself, on both sides.
  EXPECT_EQ(result.left, mono.left);
  EXPECT_EQ(result.right, mono.left);
  std::remove(in.c_str());
  std::remove(out.c_str());
}
