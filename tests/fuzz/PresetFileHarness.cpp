// The user preset file target: the input is a file's content. It is read
// with the preset file reader, then imported through the preset bar's "Load
// preset..." (the file dialog answers with the file), which copies it into the
// presets folder and loads it into the plug-in.
//
// Checks: the reader accepts exactly the files of the documented frame and
// hands back their bytes unchanged; an import that succeeds leaves a copy of
// the same bytes under the file's name and the same state as loading the
// chunk straight into a second plug-in (but for the last bits of a value, see
// SameState); a failed one says "Not a Kadrune
// preset", changes no parameter and leaves neither a copy nor a temporary
// file behind.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzTargets.h"
#include "IByteChunk.h"
#include "IGraphics.h"
#include "IPlatformServices.h"
#include "Params.h"
#include "UserPresetFiles.h"
#include "Vrindles.h"
#include "WPresetStepper.h"

namespace kadrune_fuzz {

namespace {

namespace fs = std::filesystem;
using iplug::igraphics::EFileAction;
using iplug::igraphics::IGraphics;

struct PlugDeleter {
  void operator()(Vrindles* plug) const { delete plug; }
};
using PlugPtr = std::unique_ptr<Vrindles, PlugDeleter>;

PlugPtr NewPlug() { return PlugPtr(static_cast<Vrindles*>(MakePlug(nullptr))); }

iplug::IByteChunk DefaultsChunk() {
  iplug::IByteChunk chunk;
  const std::uint32_t tag = iplug::FourCC("KDR2");
  const std::int32_t count = vrindles::kNumParams;
  chunk.Put(&tag);
  chunk.Put(&count);
  for (const vrindles::WParamSpec& spec : vrindles::kSpecs) chunk.Put(&spec.def);
  const std::uint32_t section = iplug::FourCC("KDS1");
  const std::int32_t version = 1;
  const std::int32_t none = 0;
  chunk.Put(&section);
  chunk.Put(&version);
  chunk.Put(&none);
  return chunk;
}

iplug::IByteChunk Save(const Vrindles& plug) {
  iplug::IByteChunk out;
  KADRUNE_FUZZ_CHECK(plug.SerializeState(out));
  return out;
}

// The bar sends every loaded value on to the host as a normalised value, and
// the value kept is the one made back from it, which may differ from the
// file's in the last bits (127 comes back as 127.00000000000001).
bool SameState(const Vrindles& a, const Vrindles& b) {
  for (int i = 0; i < vrindles::kNumParams; ++i) {
    const iplug::IParam* p = a.GetParam(i);
    const double tolerance = 1e-12 * (p->GetMax() - p->GetMin());
    if (!(std::fabs(p->Value() - b.GetParam(i)->Value()) <= tolerance)) return false;
  }
  return a.PendingFrozenBlob() == b.PendingFrozenBlob();
}

// The frame a preset file must have, written out from the format.
bool HasFrame(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || std::memcmp(data, "2RDK", 4) != 0) return false;
  const std::uint64_t count = static_cast<std::uint64_t>(data[4]) | (static_cast<std::uint64_t>(data[5]) << 8) |
                              (static_cast<std::uint64_t>(data[6]) << 16) | (static_cast<std::uint64_t>(data[7]) << 24);
  return count >= 35 && 8 * count + 8 <= size;
}

// A home folder of its own for the process, removed at exit; in memory where
// the system has a memory file system, as every input is a few file operations.
std::string& HomeFolder() {
  static std::string home;
  return home;
}

void RemoveHome() {
  std::error_code ec;
  if (!HomeFolder().empty()) fs::remove_all(HomeFolder(), ec);
}

class Harness {
 public:
  Harness() : plug_(NewPlug()), oracle_(NewPlug()), defaults_(DefaultsChunk()) {
    std::error_code ec;
    std::string pattern = fs::is_directory("/dev/shm", ec) ? "/dev/shm/kadrune-fuzz-home-XXXXXX"
                                                             : "/tmp/kadrune-fuzz-home-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    KADRUNE_FUZZ_CHECK(made != nullptr);
    HomeFolder() = made;
    std::atexit(&RemoveHome);
    setenv("HOME", made, 1);
    source_ = HomeFolder() + "/elsewhere/Fuzz.kadrune";
    fs::create_directories(HomeFolder() + "/elsewhere");
    iplug::igraphics::IMainLoop::Get().MakeCurrentThreadMain();
    graphics_ = std::make_unique<IGraphics>(*plug_, 460, 640, 60, 1.f);
    bar_ = new WPresetStepper(plug_.get());
    graphics_->AttachControl(bar_);
    const std::string answer = source_;
    IGraphics::SetFileDialogHandler(
        [answer](const std::string&, const std::string&, EFileAction, const std::string&) { return answer; });
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    {
      std::ofstream out(source_, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
      KADRUNE_FUZZ_CHECK(out.good());
    }
    const std::string folder = KDUserPresetDir();
    const std::string copy = folder + "/Fuzz.kadrune";
    std::error_code ec;
    fs::remove(copy, ec);
    KADRUNE_FUZZ_CHECK(plug_->UnserializeState(defaults_, 0) == defaults_.Size());
    KADRUNE_FUZZ_CHECK(oracle_->UnserializeState(defaults_, 0) == defaults_.Size());
    bar_->Status("");

    // The reader.
    const bool framed = size >= 1 && size <= kadrune_presets::kMaxPresetFileBytes && HasFrame(data, size);
    std::vector<std::uint8_t> bytes;
    const kadrune_presets::ReadResult read = kadrune_presets::ReadPresetFile(source_, bytes);
    KADRUNE_FUZZ_CHECK((read == kadrune_presets::ReadResult::kOk) == framed);
    if (framed) {
      KADRUNE_FUZZ_CHECK(bytes.size() == size && std::memcmp(bytes.data(), data, size) == 0);
    } else {
      KADRUNE_FUZZ_CHECK(read == kadrune_presets::ReadResult::kNotPreset);
    }
    bytes.clear();
    KADRUNE_FUZZ_CHECK(bar_->ReadValidatedPreset(source_, bytes) == framed);
    bar_->Status("");

    // The import.
    const iplug::IByteChunk before = Save(*plug_);
    bool accepted = false;
    if (framed) {
      iplug::IByteChunk chunk;
      chunk.PutBytes(data, static_cast<int>(size));
      accepted = oracle_->UnserializeState(chunk, 0) >= 1;
    }
    bar_->LoadUserPreset();
    if (accepted) {
      KADRUNE_FUZZ_CHECK(bar_->StatusText().empty());
      KADRUNE_FUZZ_CHECK(bar_->Identity() == "Fuzz");
      std::ifstream in(copy, std::ios::binary);
      const std::vector<std::uint8_t> copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      KADRUNE_FUZZ_CHECK(copied.size() == size && std::memcmp(copied.data(), data, size) == 0);
      KADRUNE_FUZZ_CHECK(SameState(*plug_, *oracle_));
    } else {
      KADRUNE_FUZZ_CHECK(bar_->StatusText() == "Not a Kadrune preset");
      KADRUNE_FUZZ_CHECK(Save(*plug_).IsEqual(before));
      // An unframed file is refused before anything is written; a framed one
      // the plug-in refuses was copied first, and the copy must be gone again.
      KADRUNE_FUZZ_CHECK(!fs::exists(copy));
    }
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      KADRUNE_FUZZ_CHECK(!entry.path().string().ends_with(kadrune_presets::kWritingSuffix));
    }
  }

 private:
  PlugPtr plug_;
  PlugPtr oracle_;
  iplug::IByteChunk defaults_;
  std::unique_ptr<IGraphics> graphics_;
  WPresetStepper* bar_ = nullptr;  // owned by the surface
  std::string source_;
};

}  // namespace

void RunPresetFile(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  harness.Run(data, size);
}

std::vector<Bytes> PresetFileSeeds() {
  std::vector<Bytes> seeds;
  const iplug::IByteChunk defaults = DefaultsChunk();
  seeds.emplace_back(defaults.GetData(), defaults.GetData() + defaults.Size());
  // What the plug-in writes for a factory preset, and a chunk of 35 values.
  PlugPtr plug = NewPlug();
  for (int preset : {26, 39}) {
    plug->RestorePreset(preset);
    const iplug::IByteChunk saved = Save(*plug);
    seeds.emplace_back(saved.GetData(), saved.GetData() + saved.Size());
  }
  Bytes short35(defaults.GetData(), defaults.GetData() + 8 + 35 * 8);
  short35[4] = 35;
  seeds.push_back(short35);
  // An untagged chunk, which a preset file may not be.
  seeds.emplace_back(defaults.GetData() + 8, defaults.GetData() + 8 + 27 * 8);
  // A framed chunk the plug-in refuses (a value that is not a number): the
  // import copies it before it loads, and must remove the copy again.
  Bytes refused(defaults.GetData(), defaults.GetData() + defaults.Size());
  const double notANumber = std::nan("");
  std::memcpy(refused.data() + 8, &notANumber, sizeof notANumber);
  seeds.push_back(refused);
  return seeds;
}

}  // namespace kadrune_fuzz
