// Controls on the surface: attach order, hit testing and mouse dispatch,
// groups, dirty tracking, the knob base, values to and from the delegate,
// pop-up menus, files and the corner resizer.

#include <gtest/gtest.h>

#include <string>

#include "KitTestSupport.h"

namespace kit_test {
namespace {

const IColor kGrey(255, 128, 128, 128);

class ControlsTest : public ::testing::Test {
 protected:
  // The surface keeps a reference to the delegate. Members are built in order and destroyed in
  // reverse, so the delegate has to be declared first to outlive it.
  TestDelegate dlg;
  IGraphics g{dlg, 200, 100, 60, 1.f};

  Swatch* Add(const IRECT& r, int param = kNoParameter, const char* group = "", int tag = kNoTag) {
    // The tests never delete a control themselves; after attaching, the pointer is only used to
    // look at it.
    auto* s = new Swatch(r, kGrey, param);
    g.AttachControl(s, tag, group);
    return s;
  }
};

TEST_F(ControlsTest, AttachRunsTheLifeCycleInOrderAndMarksDirty) {
  struct Recorder : IControl {
    explicit Recorder(std::string& log) : IControl(IRECT(0, 0, 10, 10)), mLog(log) {}
    void OnInit() override { mLog += "init "; }
    void OnResize() override { mLog += "resize "; }
    // Shows that the control already knows its surface when it is told the scale.
    void OnRescale() override { mLog += (GetUI() != nullptr ? "rescale " : "rescale-without-ui "); }
    void OnAttached() override { mLog += "attached"; }
    void Draw(IGraphics&) override {}
    // The log is local to the test while the surface belongs to the fixture and lives longer, so
    // it may be written only from callbacks during the test.
    std::string& mLog;
  };
  std::string log;
  IControl* c = g.AttachControl(new Recorder(log), 7, "face");
  EXPECT_EQ(log, "init resize rescale attached");
  EXPECT_EQ(c->GetTag(), 7);
  EXPECT_STREQ(c->GetGroup(), "face");
  EXPECT_EQ(c->GetDelegate(), &dlg);
  EXPECT_EQ(g.GetControlWithTag(7), c);
  EXPECT_EQ(g.GetControlWithTag(8), nullptr);
  // A new control has to start dirty, or the first frame would not draw it.
  EXPECT_TRUE(c->IsDirty());
}

TEST_F(ControlsTest, TopmostEligibleControlTakesThePress) {
  Swatch* below = Add(IRECT(0, 0, 100, 100));
  // Attached later, so it lies on top where the two overlap, from x = 50 to 100.
  Swatch* above = Add(IRECT(50, 0, 150, 100));
  g.OnMouseDown(75, 50, IMouseMod(true));
  EXPECT_EQ(above->downs.size(), 1u);
  EXPECT_TRUE(below->downs.empty());
  // The press is captured until the release; without this the next press would not start from a
  // free surface.
  g.OnMouseUp(75, 50, IMouseMod(true));

  // Hidden, disabled and mouse-ignoring controls let the press fall through.
  for (int variant = 0; variant < 3; ++variant) {
    // Each pass turns on exactly one of the three states and turns the other two off. The lower
    // control therefore gains one press per pass: 1, 2, 3.
    above->Hide(variant == 0);
    above->SetDisabled(variant == 1);
    above->SetIgnoreMouse(variant == 2);
    g.OnMouseDown(75, 50, IMouseMod(true));
    g.OnMouseUp(75, 50, IMouseMod(true));
    EXPECT_EQ(below->downs.size(), static_cast<std::size_t>(variant + 1)) << "variant " << variant;
  }
}

TEST_F(ControlsTest, HitTestExcludesRightAndBottomEdgesAndEmptyTargets) {
  Swatch* s = Add(IRECT(10, 10, 20, 20));
  // Left and top edges belong to the control, right and bottom do not, so two controls that share
  // an edge never both claim a point on it.
  EXPECT_TRUE(s->IsHit(10, 10));
  EXPECT_TRUE(s->IsHit(19.99f, 19.99f));
  EXPECT_FALSE(s->IsHit(20, 15));
  EXPECT_FALSE(s->IsHit(15, 20));
  EXPECT_EQ(g.GetMouseControl(20, 15), nullptr);
  s->SetTargetRECT(IRECT());
  EXPECT_FALSE(s->IsHit(0, 0)) << "a target of all zeros is never hit";
}

TEST_F(ControlsTest, PressCapturesUntilReleaseAndBracketsTheGesture) {
  Swatch* knob = Add(IRECT(0, 0, 50, 50), 0);
  Swatch* other = Add(IRECT(100, 0, 150, 50));
  g.OnMouseDown(10, 10, IMouseMod(true));
  EXPECT_TRUE(g.ControlIsCaptured());
  EXPECT_TRUE(g.ControlIsCaptured(knob));
  EXPECT_FALSE(g.ControlIsCaptured(other));
  // The arguments are the position, then the movement. The pointer is now over the other control,
  // which must not notice.
  g.OnMouseDrag(120, 10, 110, -30, IMouseMod(true));
  EXPECT_FLOAT_EQ(knob->dragY, -30.f) << "drags go to the control that took the press";
  g.OnMouseUp(120, 10, IMouseMod(true));
  EXPECT_EQ(knob->ups, 1);
  EXPECT_EQ(other->ups, 0);
  EXPECT_FALSE(g.ControlIsCaptured());
  // The host is told of the start and the end of the gesture, once each, with the parameter's
  // index.
  ASSERT_EQ(dlg.gestures.size(), 2u);
  EXPECT_EQ(dlg.gestures[0], std::make_pair(0, true));
  EXPECT_EQ(dlg.gestures[1], std::make_pair(0, false));
  // A release with nothing captured reaches nobody.
  g.OnMouseUp(10, 10, IMouseMod(true));
  EXPECT_EQ(knob->ups, 1);
}

TEST_F(ControlsTest, RightPressOnALinkedControlAsksForAContextMenuInstead) {
  Swatch* linked = Add(IRECT(0, 0, 50, 50), 1);
  Swatch* plain = Add(IRECT(100, 0, 150, 50));
  // The second flag of IMouseMod is the right button.
  g.OnMouseDown(10, 10, IMouseMod(false, true));
  EXPECT_TRUE(linked->downs.empty());
  EXPECT_FALSE(g.ControlIsCaptured());
  EXPECT_EQ(g.GetPendingPopupMenu(), nullptr) << "an empty context menu is not shown";
  g.OnMouseDown(110, 10, IMouseMod(false, true));
  EXPECT_EQ(plain->downs.size(), 1u) << "a control without a parameter gets right presses";
}

TEST_F(ControlsTest, WheelKeysAndMouseOutDispatch) {
  Swatch* a = Add(IRECT(0, 0, 50, 50));
  Swatch* b = Add(IRECT(100, 0, 150, 50));
  g.OnMouseWheel(10, 10, IMouseMod(), 2.f);
  EXPECT_FLOAT_EQ(a->wheel, 2.f);
  // Keys go to the control under the given point, and the result says whether one took the key.
  EXPECT_TRUE(g.OnKeyDown(110, 10, IKeyPress("", kVK_LEFT)));
  ASSERT_EQ(b->keys.size(), 1u);
  EXPECT_EQ(b->keys[0], 37);
  EXPECT_FALSE(g.OnKeyDown(75, 75, IKeyPress("", kVK_RIGHT))) << "no control under the pointer";
  // Leaving the surface is told to both controls, although neither was under the pointer last.
  g.OnMouseOut();
  EXPECT_EQ(a->outs, 1);
  EXPECT_EQ(b->outs, 1);
}

TEST_F(ControlsTest, GroupsVisitInAttachOrderAndHideMarksForRedraw) {
  Add(IRECT(0, 0, 10, 10), kNoParameter, "face");
  Add(IRECT(0, 0, 10, 10), kNoParameter, "back");
  Add(IRECT(0, 0, 10, 10), kNoParameter, "face");
  std::vector<int> order;
  g.ForControlInGroup("face", [&](IControl* c) { order.push_back(g.GetControlIdx(c)); });
  EXPECT_EQ(order, (std::vector<int>{0, 2}));

  // Attaching left all three controls dirty. Drawing a frame clears that, so the region found
  // below comes from the hiding alone.
  g.DrawDirtyFrame();
  g.ForControlInGroup("back", [](IControl* c) { c->Hide(true); });
  IRECTList rects;
  EXPECT_TRUE(g.IsDirty(rects));
  EXPECT_EQ(rects.Size(), 1) << "the hidden control is still polled and its region repainted";
  EXPECT_TRUE(g.GetControl(1)->IsHidden());
}

TEST_F(ControlsTest, EveryControlIsPolledEachFrameHiddenOnesToo) {
  struct Poller : IControl {
    Poller() : IControl(IRECT(0, 0, 10, 10)) {}
    // Counts the calls and passes them on, so the control still behaves as usual.
    bool IsDirty() override {
      ++polls;
      return IControl::IsDirty();
    }
    void Draw(IGraphics&) override {}
    int polls = 0;
  };
  auto* p = new Poller;
  g.AttachControl(p);
  p->Hide(true);
  g.DrawDirtyFrame();
  g.DrawDirtyFrame();
  // One poll per frame. A control that does its timed work in IsDirty can rely on this even while
  // hidden.
  EXPECT_EQ(p->polls, 2);
}

TEST_F(ControlsTest, SetDirtyWithTriggerSendsTheValueUpdatesPeersAndRunsTheAction) {
  int actions = 0;
  Swatch* a = Add(IRECT(0, 0, 10, 10), 0);
  Swatch* peer = Add(IRECT(20, 0, 30, 10), 0);
  Swatch* unrelated = Add(IRECT(40, 0, 50, 10), 1);
  a->SetActionFunction([&](IControl*) { ++actions; });
  // Clears the dirty marks from attaching; otherwise the unrelated control would still be dirty
  // below.
  g.DrawDirtyFrame();
  // SetValue alone sends nothing. SetDirty with true is what passes the value to the delegate, to
  // the other controls on the same parameter and to the action.
  a->SetValue(0.75);
  a->SetDirty(true);
  ASSERT_EQ(dlg.sent.size(), 1u);
  EXPECT_EQ(dlg.sent[0], std::make_pair(0, 0.75));
  EXPECT_DOUBLE_EQ(dlg.GetParam(0)->Value(), 0.75);
  EXPECT_DOUBLE_EQ(peer->GetValue(), 0.75);
  EXPECT_TRUE(peer->IsDirty());
  EXPECT_FALSE(unrelated->IsDirty());
  EXPECT_EQ(actions, 1);
  // With false the control is only marked for drawing.
  a->SetDirty(false);
  EXPECT_EQ(dlg.sent.size(), 1u) << "no trigger, nothing sent";
}

TEST_F(ControlsTest, DelegateValuesAreIgnoredWhileTheControlIsCaptured) {
  Swatch* s = Add(IRECT(0, 0, 50, 50), 0);
  s->SetValueFromDelegate(0.4);
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.4);
  g.OnMouseDown(10, 10, IMouseMod(true));
  // While the user holds the control, a value from the delegate must not pull it out of the user's
  // hand.
  s->SetValueFromDelegate(0.9);
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.4);
  g.OnMouseUp(10, 10, IMouseMod(true));
  s->SetValueFromDelegate(0.9);
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.9);

  // The framework hands values to the linked controls through the hooks.
  InstallGraphicsHooks(dlg);
  // Parameter 0's value goes to the surface given as the first argument, which finds the linked
  // control itself.
  dlg.mUpdateControlsFunc(&g, 0, 0.2);
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.2);
}

TEST_F(ControlsTest, DoubleClickReturnsToTheDefaultAndRunsTheAction) {
  int actions = 0;
  Swatch* s = Add(IRECT(0, 0, 50, 50), 1);
  s->SetValue(1.0);
  s->SetActionFunction([&](IControl*) { ++actions; });
  // Parameter 1 runs from 0 to 4 with 2 as default, so the control goes from 1.0 back to 2 / 4 =
  // 0.5.
  g.OnMouseDblClick(10, 10, IMouseMod(true));
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.5) << "default 2 of 0..4";
  EXPECT_EQ(actions, 1);
  Swatch* area = Add(IRECT(100, 0, 150, 50));
  int areaActions = 0;
  area->SetActionFunction([&](IControl*) { ++areaActions; });
  g.OnMouseDblClick(110, 10, IMouseMod(true));
  EXPECT_EQ(areaActions, 1) << "a control without a parameter still runs its action";
}

// A plain knob on the kit's base with a 120-point drag square.
struct TestKnob : IKnobControlBase {
  TestKnob(const IRECT& r, int param, double gearing) : IKnobControlBase(r, param, EDirection::Vertical, gearing) {}
  // Fixed at 120 points whatever the knob's own size, so a gearing of 1.5 makes full travel 120 *
  // 1.5 = 180 points.
  IRECT GetKnobDragBounds() override { return IRECT(0, 0, 120, 120); }
  void Draw(IGraphics&) override {}
};

TEST_F(ControlsTest, KnobDragGearingFineControlAndClipping) {
  auto* k = new TestKnob(IRECT(0, 0, 50, 50), 0, 1.5);
  g.AttachControl(k);
  k->SetValue(0.0);
  g.OnMouseDown(10, 10, IMouseMod(true));
  EXPECT_TRUE(k->IsMouseDown());
  EXPECT_TRUE(g.IsMouseCursorHidden()) << "the base hides the pointer unless told not to";
  // Moving up is negative: -90 of 180 points adds 0.5.
  g.OnMouseDrag(10, -80, 0, -90, IMouseMod(true));
  EXPECT_NEAR(k->GetValue(), 0.5, 1e-12) << "180 points of upward drag is full travel";
  // 900 points are 5 full travels; divided by ten that is 0.5, which brings the value from 0.5 to
  // 1.0.
  g.OnMouseDrag(10, -80, 0, -900, IMouseMod(true, false, true));
  EXPECT_NEAR(k->GetValue(), 1.0, 1e-12) << "Shift: ten times finer";
  // Goes far beyond the top, and the value stays clipped at 1.
  g.OnMouseDrag(10, -80, 0, -500, IMouseMod(true));
  EXPECT_DOUBLE_EQ(k->GetValue(), 1.0);
  // 90 points down are half a travel, a tenth of which is 0.05, so 1.0 becomes 0.95. That it
  // starts from 1.0 also shows that the clipped movement was not stored up.
  g.OnMouseDrag(10, -80, 0, 90, IMouseMod(true, false, false, true));
  EXPECT_NEAR(k->GetValue(), 0.95, 1e-12) << "Control is fine too";
  g.OnMouseUp(10, 10, IMouseMod(true));
  EXPECT_FALSE(k->IsMouseDown());
  EXPECT_FALSE(g.IsMouseCursorHidden());
  EXPECT_NEAR(dlg.GetParam(0)->Value(), 0.95, 1e-9);

  // The pointer is hidden on the press, so the setting has to be changed before the next one.
  k->SetHideCursorOnDrag(false);
  g.OnMouseDown(10, 10, IMouseMod(true));
  EXPECT_FALSE(g.IsMouseCursorHidden());
  g.OnMouseUp(10, 10, IMouseMod(true));
}

TEST_F(ControlsTest, KnobSnapsSteppedParametersAndWheelsBySteps) {
  // Parameter 1 has five positions over 0..4, which are 0.25 apart once normalized.
  auto* k = new TestKnob(IRECT(0, 0, 50, 50), 1, 1.5);
  g.AttachControl(k);
  k->SetValue(0.5);
  g.OnMouseDown(10, 10, IMouseMod(true));
  g.OnMouseDrag(10, 10, 0, -30, IMouseMod(true));  // +1/6: 0.6667 snaps to 0.75
  EXPECT_DOUBLE_EQ(k->GetValue(), 0.75);
  g.OnMouseUp(10, 10, IMouseMod(true));
  g.OnMouseWheel(10, 10, IMouseMod(), 0.2f);
  EXPECT_DOUBLE_EQ(k->GetValue(), 1.0) << "one step whatever the delta";
  // Already at the top, so a further step up changes nothing.
  g.OnMouseWheel(10, 10, IMouseMod(), 5.f);
  EXPECT_DOUBLE_EQ(k->GetValue(), 1.0);
  g.OnMouseWheel(10, 10, IMouseMod(), -1.f);
  EXPECT_DOUBLE_EQ(k->GetValue(), 0.75);

  auto* smooth = new TestKnob(IRECT(100, 0, 150, 50), 0, 1.5);
  g.AttachControl(smooth);
  smooth->SetValue(0.5);
  // Without steps a wheel unit is worth 0.01, so 3 units add 0.03. With Shift it is a tenth of
  // that: -10 units take off 0.01, giving 0.52.
  g.OnMouseWheel(110, 10, IMouseMod(), 3.f);
  EXPECT_NEAR(smooth->GetValue(), 0.53, 1e-12);
  g.OnMouseWheel(110, 10, IMouseMod(false, false, true), -10.f);
  EXPECT_NEAR(smooth->GetValue(), 0.52, 1e-12);
  EXPECT_NEAR(dlg.GetParam(0)->Value(), 0.52, 1e-9);
}

TEST_F(ControlsTest, PendingPopupMenuPickSetsTheHolderAndReachesTheControl) {
  Swatch* owner = Add(IRECT(0, 0, 50, 50));
  // The surface keeps a pointer to this menu while it is pending, so the menu has to live until an
  // item is picked or the menu is dismissed.
  IPopupMenu menu;
  auto* sub = new IPopupMenu();
  sub->AddItem(new IPopupMenu::Item("Quarter Sine", 0, 0));
  sub->AddItem(new IPopupMenu::Item("Off", IPopupMenu::Item::kDisabled, 1));
  menu.AddItem("TREM", sub);
  menu.AddSeparator();
  menu.AddItem(new IPopupMenu::Item("Save preset...", 0, 10000));

  g.Resize(200, 100, 1.5f);
  // With no handler set the menu stays pending until the test answers it. The bounds are scaled by
  // 1.5 and rounded outwards: 10.2 becomes 15.3 and then 15, 20.1 becomes 30.15 and then 31. The
  // last argument comes back to the control with the answer.
  g.CreatePopupMenu(*owner, menu, IRECT(10.2f, 0, 20.1f, 44), 3);
  EXPECT_EQ(g.GetPendingPopupMenu(), &menu);
  EXPECT_EQ(g.GetLastPopupMenuViewBounds(), IRECT(15, 0, 31, 66));
  EXPECT_FALSE(g.PickPendingPopupMenuItem({"TREM", "Off"})) << "disabled items cannot be picked";
  EXPECT_FALSE(g.PickPendingPopupMenuItem(menu, 1)) << "nor separators";
  EXPECT_FALSE(g.PickPendingPopupMenuItem({"TREM"})) << "nor submenu holders";
  // The words are the path through the submenus, ending at the item to pick.
  ASSERT_TRUE(g.PickPendingPopupMenuItem({"TREM", "Quarter Sine"}));
  EXPECT_EQ(owner->menuCalls, 1);
  // The control gets the menu that holds the item, not the root, so the chosen index has to be
  // read from the submenu.
  EXPECT_EQ(owner->picked, sub);
  EXPECT_EQ(owner->pickedValIdx, 3);
  EXPECT_EQ(sub->GetChosenItemIdx(), 0);
  EXPECT_EQ(sub->GetChosenItem()->GetTag(), 0);
  EXPECT_EQ(g.GetPendingPopupMenu(), nullptr);

  menu.SetChosenItemIdx(-1);
  g.CreatePopupMenu(*owner, menu, IRECT(0, 0, 10, 10));
  // Dismissing still calls the control, with no menu, so it can tell a cancelled menu from one not
  // answered yet.
  g.DismissPendingPopupMenu();
  EXPECT_EQ(owner->menuCalls, 2);
  EXPECT_EQ(owner->picked, nullptr);
}

TEST_F(ControlsTest, NativeMenuHandlerAnswersAtOnce) {
  Swatch* owner = Add(IRECT(0, 0, 50, 50));
  IPopupMenu menu;
  menu.AddItem(new IPopupMenu::Item("Load preset...", 0, 10001));
  IRECT seen;
  // A handler answers inside CreatePopupMenu by setting the chosen item and returning the menu
  // that holds it. The control has therefore been called when the call returns, and nothing stays
  // pending.
  g.SetPopupMenuHandler([&](IPopupMenu& m, const IRECT& viewBounds) -> IPopupMenu* {
    seen = viewBounds;
    m.SetChosenItemIdx(0);
    return &m;
  });
  g.CreatePopupMenu(*owner, menu, IRECT(52, 0, 408, 44));
  EXPECT_EQ(seen, IRECT(52, 0, 408, 44));
  EXPECT_EQ(owner->picked, &menu);
  EXPECT_EQ(menu.GetChosenItem()->GetTag(), 10001);
  EXPECT_EQ(g.GetPendingPopupMenu(), nullptr);
}

TEST_F(ControlsTest, MenuModelOwnsItemsAndClears) {
  IPopupMenu menu("root");
  menu.AddItem("a");
  // The index puts the item in front, which moves "a" to place 1.
  menu.AddItem("b", 0);
  EXPECT_STREQ(menu.GetItemText(0), "b");
  EXPECT_EQ(menu.FindItemIndex("a"), 1);
  menu.CheckItemAlone(1);
  EXPECT_TRUE(menu.IsItemChecked(1));
  EXPECT_FALSE(menu.IsItemChecked(0));
  menu.SetChosenItemIdx(1);
  // Clearing takes the choice and the title along with the items; a kept index would point at an
  // item that is gone.
  menu.Clear();
  EXPECT_EQ(menu.NItems(), 0);
  EXPECT_EQ(menu.GetChosenItemIdx(), -1);
  EXPECT_EQ(menu.GetChosenItem(), nullptr);
  EXPECT_STREQ(menu.GetRootTitle(), "");
}

TEST_F(ControlsTest, FileDialogsAndRevealGoThroughTheStandIns) {
  std::string name = "Current settings.kadrune";
  std::string folder = "/tmp";
  g.PromptForFile(name, folder, EFileAction::Save, "kadrune");
  // An emptied name is how the caller learns of a cancel, so it has to test for that before
  // writing.
  EXPECT_EQ(name, "") << "without a dialog the user cancels";
  IGraphics::SetFileDialogHandler([](const std::string& file, const std::string& dir, EFileAction action,
                                     const std::string& ext) {
    // Joins what it was given, so the result shows that folder, name, action and extension all
    // arrived.
    return action == EFileAction::Save ? dir + "/" + file + "|" + ext : std::string();
  });
  name = "Lead.kadrune";
  g.PromptForFile(name, folder, EFileAction::Save, "kadrune");
  EXPECT_EQ(name, "/tmp/Lead.kadrune|kadrune");
  // The handler belongs to the class, not to this surface, so it would stay in place for the tests
  // that follow.
  IGraphics::SetFileDialogHandler(nullptr);

  // The list is shared by the whole class as well, so it is emptied before being compared.
  IGraphics::ClearRevealedPaths();
  EXPECT_TRUE(g.RevealPathInExplorerOrFinder("/tmp"));
  EXPECT_EQ(IGraphics::RevealedPaths(), std::vector<std::string>{"/tmp"});
}

TEST_F(ControlsTest, CornerResizerRescalesWithinTheConstraints) {
  // Covers the whole surface, so it would take the press if the grip did not come first.
  Swatch* under = Add(g.GetBounds());
  g.SetScaleConstraints(0.75f, 2.f);
  g.AttachCornerResizer(EUIResizerMode::Scale, false, COLOR_TRANSPARENT, IColor(90, 61, 47, 30),
                        IColor(150, 61, 47, 30), 18.f);
  ASSERT_NE(g.GetCornerResizer(), nullptr);
  // A square of 18 points in the lower right corner: 200 - 18 = 182 and 100 - 18 = 82.
  EXPECT_EQ(g.GetCornerResizer()->GetRECT(), IRECT(182, 82, 200, 100));
  g.OnMouseDown(195, 95, IMouseMod(true));
  EXPECT_TRUE(under->downs.empty()) << "the grip lies above every control";
  EXPECT_TRUE(g.GetResizingInProcess());
  // 300 of 200 points across asks for 1.5 and 120 of 100 down for 1.2; the larger one is taken.
  g.OnMouseDrag(300, 120, 105, 25, IMouseMod(true));
  EXPECT_FLOAT_EQ(g.GetDrawScale(), 1.5f);
  // Asks for far more than the upper limit, so the scale stops at 2.
  g.OnMouseDrag(1000, 1000, 700, 880, IMouseMod(true));
  EXPECT_FLOAT_EQ(g.GetDrawScale(), 2.f);
  g.OnMouseUp(1000, 1000, IMouseMod(true));
  EXPECT_FALSE(g.GetResizingInProcess());
  EXPECT_EQ(g.Width(), 200) << "uniform rescaling keeps the size in points";
}

TEST_F(ControlsTest, WindowOpensAViewFromTheFactoryAndStopsIt) {
  struct View : IGraphicsView {
    explicit View(int& kills) : mKills(kills) {}
    void KillTimer() override { ++mKills; }
    int& mKills;
  };
  int kills = 0;
  EXPECT_EQ(g.OpenWindow(nullptr), &g) << "without a view factory the surface stands for its view";
  // The factory is shared by the class and captures a local by reference, so it has to be removed
  // again before this test returns.
  IGraphics::SetViewFactory([&](IGraphics&) { return std::make_unique<View>(kills); });
  void* view = g.OpenWindow(nullptr);
  EXPECT_EQ(view, g.GetView());
  // Opening a second time replaces the first view, whose timer has to be stopped or it would go on
  // ticking for a view no longer in use.
  g.OpenWindow(nullptr);
  EXPECT_EQ(kills, 1) << "replacing a view stops its timer";
  g.CloseWindow();
  EXPECT_EQ(kills, 2);
  EXPECT_EQ(g.GetView(), nullptr);
  IGraphics::SetViewFactory(nullptr);
}

}  // namespace
}  // namespace kit_test
