#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "PluginTestSupport.h"

#if __has_include("IGraphics.h")
#include "IGraphics.h"
// Left undefined when the header is absent, which the #if further down evaluates as 0.
#define KADRUNE_TEST_HAS_GRAPHICS 1
#endif

namespace {

using kadrune_test::NewPlug;
using kadrune_test::ScopedHome;

// A missing file reads as an empty string, so tests that care about absence ask exists() instead.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// As on the desktop, where the user's Application Support folder always exists.
void MakeApplicationSupport(const ScopedHome& home) {
  std::filesystem::create_directories(home.Dir() + "/Library/Application Support");
}

// Creates the folders first because ofstream does not. The text goes in exactly as given, without
// a newline, which lets tests tell it from a file the plug-in saved.
void WriteScaleFile(const std::string& text) {
  const std::string path = Kadrune::DesktopUIScalePath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(EditorScale, PathFollowsHome) {
  ScopedHome home;
  EXPECT_EQ(Kadrune::DesktopUIScalePath(), home.Dir() + "/Library/Application Support/Quellary/Kadrune/ui-scale.txt");
  // Without HOME the prefix is empty, which leaves a path that starts at the root.
  unsetenv("HOME");
  EXPECT_EQ(Kadrune::DesktopUIScalePath(), "/Library/Application Support/Quellary/Kadrune/ui-scale.txt");
}

TEST(EditorScale, LoadReadsOneNumberClampedOrFallsBackToOne) {
  ScopedHome home;
  EXPECT_EQ(Kadrune::LoadDesktopUIScale(), 1.0f);  // no file
  struct Case {
    const char* text;
    float scale;
  };
  // The leading number is read and the rest ignored, then limited to 0.75 through 2.0: "0.5" gives
  // 0.75, "1e99" gives 2, and "  0.9xyz" gives 0.9. A comma counts as a decimal mark once, so
  // "1,5,0" stops at 1.5. Text with no number at its start, a doubled sign, a bare ",5" and "nan"
  // give 1, while the infinities go to the limits.
  const Case cases[] = {{"0.5", 0.75f}, {"3", 2.0f},        {"abc", 1.0f}, {"", 1.0f},     {"1.250\n", 1.25f},
                        {"1.5 2.0", 1.5f}, {"nan", 1.0f}, {"inf", 2.0f}, {"-inf", 0.75f}, {"  0.9xyz", 0.9f},
                        {"+1.5", 1.5f}, {"+-1.5", 1.0f}, {"\t\n1.125", 1.125f}, {"1e99", 2.0f},
                        {"1e-99", 0.75f}, {"-1e99", 0.75f}, {"1,250\n", 1.25f}, {"1,5,0", 1.5f}, {",5", 1.0f}};
  for (const Case& c : cases) {
    WriteScaleFile(c.text);
    EXPECT_EQ(Kadrune::LoadDesktopUIScale(), c.scale) << '"' << c.text << '"';
  }
}

TEST(EditorScale, SaveWritesThreeDecimalsAndMakesTheFolders) {
  ScopedHome home;
  MakeApplicationSupport(home);
  // The fourth decimal is rounded away: 1.3333 becomes "1.333".
  Kadrune::SaveDesktopUIScale(1.3333f);
  const std::string path = Kadrune::DesktopUIScalePath();
  EXPECT_EQ(ReadText(path), "1.333\n");
  struct stat st {};
  ASSERT_EQ(stat((home.Dir() + "/Library/Application Support/Quellary").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Folders already there: fine, and the file is replaced.
  Kadrune::SaveDesktopUIScale(5.0f);
  // Saving applies the same limits as loading, so 5.0 is stored as 2.000 and 0.1 below as 0.750.
  EXPECT_EQ(ReadText(path), "2.000\n");
  Kadrune::SaveDesktopUIScale(0.1f);
  EXPECT_EQ(ReadText(path), "0.750\n");
  EXPECT_EQ(Kadrune::LoadDesktopUIScale(), 0.75f);
}

TEST(EditorScale, SaveFailuresAreSilent) {
  ScopedHome home;
  // A file where the maker's folder should be: nothing can be created below it.
  MakeApplicationSupport(home);
  std::ofstream(home.Dir() + "/Library/Application Support/Quellary") << "in the way";
  Kadrune::SaveDesktopUIScale(1.5f);
  EXPECT_EQ(ReadText(home.Dir() + "/Library/Application Support/Quellary"), "in the way");
  // Nothing could be stored, so loading falls back to 1 rather than returning the 1.5 just passed
  // in.
  EXPECT_EQ(Kadrune::LoadDesktopUIScale(), 1.0f);
}

TEST(EditorScale, AFreshHomeGetsTheWholeFolderPathAndKeepsTheScale) {
  ScopedHome home;  // empty: no Library, no Application Support
  Kadrune::SaveDesktopUIScale(1.5f);
  EXPECT_EQ(ReadText(Kadrune::DesktopUIScalePath()), "1.500\n");
  EXPECT_EQ(Kadrune::LoadDesktopUIScale(), 1.5f);
  for (const char* folder : {"/Library", "/Library/Application Support", "/Library/Application Support/Quellary",
                             "/Library/Application Support/Quellary/Kadrune"}) {
    struct stat st {};
    ASSERT_EQ(stat((home.Dir() + folder).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << folder;
  }
  // Through the idle timer too: the scale survives to the next opening.
  std::filesystem::remove_all(home.Dir() + "/Library");
  // A new plug counts 1.0 as last saved, so 1.25 is a change and triggers a write that has to
  // rebuild the removed folders.
  auto plug = NewPlug();
  plug->StoreEditorScaleIfChanged(1.25f);
  EXPECT_EQ(Kadrune::LoadDesktopUIScale(), 1.25f);
}

// A decimal comma for the numbers the C library formats and reads: a locale
// made for the test from nothing but its numeric part, when the system can
// build one. Null when it cannot.
const char* UseDecimalCommaCLocale(const std::string& folder) {
  if (std::system("command -v localedef >/dev/null 2>&1") != 0) return nullptr;
  const std::string source = folder + "/comma.def";
  // A grouping of -1 means digits are not grouped, leaving the comma as the only difference that
  // matters here.
  std::ofstream(source) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
  // The other categories are missing on purpose; localedef warns and still
  // writes the numeric one, which is all the test selects.
  const std::string build = "localedef -c -i '" + source + "' -f ANSI_X3.4-1968 '" + folder +
                            "/kadrunecomma' >/dev/null 2>&1";
  (void)std::system(build.c_str());
  // Has to be set before setlocale, which searches this folder for the new locale. The build's
  // exit status is ignored; a null from setlocale is what reports failure. The caller must undo
  // both LOCPATH and LC_NUMERIC.
  setenv("LOCPATH", folder.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "kadrunecomma");
}

// Overrides only the decimal point; the inherited defaults do no digit grouping.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(EditorScale, TheFileIsWrittenAndReadTheSameUnderADecimalCommaLocale) {
  ScopedHome home;
  MakeApplicationSupport(home);
  // Saves and reloads, then loads a hand-written file with a point and one with a comma. All three
  // must work whichever locale is active.
  const auto roundTrip = [](const char* under) {
    Kadrune::SaveDesktopUIScale(1.25f);
    EXPECT_EQ(ReadText(Kadrune::DesktopUIScalePath()), "1.250\n") << under;
    EXPECT_EQ(Kadrune::LoadDesktopUIScale(), 1.25f) << under;
    WriteScaleFile("0.800\n");  // as earlier versions wrote it in the C locale
    EXPECT_EQ(Kadrune::LoadDesktopUIScale(), 0.8f) << under;
    WriteScaleFile("1,500\n");  // and under a decimal-comma one
    EXPECT_EQ(Kadrune::LoadDesktopUIScale(), 1.5f) << under;
  };

  // A global C++ locale with a decimal comma: what changes the streams.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
  roundTrip("C++ locale with a decimal comma");
  std::locale::global(previous);

  // The C library's own locale: what changes printf and scanf.
  const char* comma = UseDecimalCommaCLocale(home.Dir());
  if (comma != nullptr) {
    char probe[16];
    // Proves that the C locale really took effect; otherwise the round trip would pass without
    // testing anything.
    std::snprintf(probe, sizeof(probe), "%.3f", 1.25);
    ASSERT_STREQ(probe, "1,250") << "the test locale writes a decimal comma";
    roundTrip("C locale with a decimal comma");
  }
  // Restored before the skip below, because GTEST_SKIP returns from the test and later tests share
  // this process.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma could be built; checked the C++ locale only";
}

TEST(EditorScale, IdleStoresOnlyChangesAboveATenthOfAPercent) {
  ScopedHome home;
  MakeApplicationSupport(home);
  auto plug = NewPlug();
  const std::string path = Kadrune::DesktopUIScalePath();
  // 1.0004 is 0.04 percent from the last saved 1.0 and is ignored; 1.002 is 0.2 percent away and
  // is stored.
  plug->StoreEditorScaleIfChanged(1.0004f);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(plug->mLastSavedUIScale, 1.0f);
  plug->StoreEditorScaleIfChanged(1.002f);
  EXPECT_EQ(ReadText(path), "1.002\n");
  EXPECT_EQ(plug->mLastSavedUIScale, 1.002f);
  // With the file gone, a repeated write would show by bringing it back.
  std::filesystem::remove(path);
  plug->StoreEditorScaleIfChanged(1.002f);  // stored once
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PlugEntry, MakePlugBuildsInPlaceOrOnTheHeap) {
  // Static storage of the object's full size and strictest ordinary alignment, as building in
  // place requires.
  alignas(alignof(std::max_align_t)) static unsigned char storage[sizeof(Vrindles)];
  iplug::IPlugAU* placed = MakePlug(storage);
  // Cast down to Vrindles before comparing addresses, since a base part need not sit at the start
  // of the object.
  EXPECT_EQ(static_cast<void*>(static_cast<Vrindles*>(placed)), static_cast<void*>(storage));
  EXPECT_STREQ(placed->GetCocoaViewFactoryClassName(), "Vrindles_View");
  // An object built in borrowed storage is ended by calling its destructor; delete would hand
  // static memory to the heap.
  placed->~IPlugAU();
  auto heap = NewPlug();
  EXPECT_NE(heap.get(), nullptr);
  EXPECT_EQ(heap->NParams(), 41);
}

struct NotedChange {
  std::uint32_t prop;
  std::uint32_t element;
};

// userData must be the vector registered with the listener, as the cast checks nothing. The
// unnamed arguments are dropped.
void NoteChange(void* userData, void*, std::uint32_t prop, std::uint32_t, std::uint32_t element) {
  static_cast<std::vector<NotedChange>*>(userData)->push_back({prop, element});
}

TEST(EditorHosting, ClosingTheEditorReleasesAHeldRepeatAndTellsTheHost) {
  ScopedHome home;
  auto plug = NewPlug();
  std::vector<NotedChange> changes;
  plug->AUAddPropertyListener(kKAUPropertyParameterChanged, &NoteChange, &changes);
  plug->SendParameterValueFromAPI(vrindles::kRepeatHold, 1, false);
  ASSERT_EQ(plug->mParamCache[vrindles::kRepeatHold].load(), 1.0);
  plug->OnUIClose();
  EXPECT_EQ(plug->GetParam(vrindles::kRepeatHold)->Value(), 0.0);
  EXPECT_EQ(plug->mParamCache[vrindles::kRepeatHold].load(), 0.0);
  // The listener was in place before the value was set, so one notice for setting and another for
  // releasing would fail here.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].element, static_cast<std::uint32_t>(vrindles::kRepeatHold));
}

TEST(EditorHosting, OpeningReadsTheStoredScale) {
  ScopedHome home;
  WriteScaleFile("1.5");
  auto plug = NewPlug();
  void* view = plug->OpenWindow(nullptr);
  EXPECT_EQ(plug->mLastSavedUIScale, 1.5f);
#if KADRUNE_TEST_HAS_GRAPHICS
  ASSERT_NE(view, nullptr);
  iplug::igraphics::IGraphics* ui = plug->GetUI();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->GetDrawScale(), 1.5f);
  EXPECT_EQ(ui->GetBundleID(), plug->GetBundleID());
  EXPECT_EQ(ui->GetAppGroupID(), plug->GetAppGroupID());
  EXPECT_EQ(ui->GetSharedResourcesSubPath(), "Vrindles");
  // The idle timer stores later scale changes, not during a corner drag.
  plug->RunIdleTimer();
  EXPECT_EQ(ReadText(Kadrune::DesktopUIScalePath()), "1.5");
  ui->Resize(460, 640, 1.25f);
  ui->StartResizeGesture();
  plug->RunIdleTimer();
  EXPECT_EQ(ReadText(Kadrune::DesktopUIScalePath()), "1.5");
  ui->EndResizeGesture();
  plug->RunIdleTimer();
  EXPECT_EQ(ReadText(Kadrune::DesktopUIScalePath()), "1.250\n");
  plug->SendParameterValueFromAPI(vrindles::kRepeatHold, 1, false);
  plug->CloseWindow();
  EXPECT_EQ(plug->GetUI(), nullptr);
  EXPECT_EQ(plug->GetParam(vrindles::kRepeatHold)->Value(), 0.0);
  // Reopening reads the file again.
  WriteScaleFile("0.8");
  ASSERT_NE(plug->OpenWindow(nullptr), nullptr);
  EXPECT_EQ(plug->GetUI()->GetDrawScale(), 0.8f);
  plug->CloseWindow();
#else
  EXPECT_EQ(view, nullptr);
#endif
}

#if KADRUNE_TEST_HAS_GRAPHICS
// A plug-in is destroyed with its editor open, and closing the editor throws:
// the destructor must neither let the exception out (that ends the process)
// nor leave the surface behind.
TEST(EditorHosting, ThePlugInOutlivesAnEditorThatThrowsWhileClosing) {
  ScopedHome home;
  const struct {
    const char* what;
    bool closeFirst;  // the view is closed before the hook throws
  } cases[] = {{"the view closes, then the hook throws", true}, {"the hook throws before closing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plug = NewPlug();
    ASSERT_NE(plug->OpenWindow(nullptr), nullptr);
    int destroyed = 0;
    const auto destroy = plug->mDestroyGraphicsFunc;
    plug->mDestroyGraphicsFunc = [&destroyed, destroy](iplug::igraphics::IGraphics* g) {
      ++destroyed;
      destroy(g);
    };
    const auto close = plug->mCloseWindowFunc;
    const bool closeFirst = c.closeFirst;
    plug->mCloseWindowFunc = [close, closeFirst](iplug::igraphics::IGraphics* g) {
      if (closeFirst) close(g);
      throw std::runtime_error("the window system refused to close the view");
    };
    plug.reset();
    EXPECT_EQ(destroyed, 1) << "the editor's surface was not destroyed";
  }
}
#endif

}  // namespace
