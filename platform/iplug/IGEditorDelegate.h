#pragma once

#include <functional>

#include "IEditorDelegate.h"

namespace iplug {

namespace igraphics {
class IGraphics;
}  // namespace igraphics

// An editor delegate whose editor is a graphics-kit surface. The plug-in
// installs the hooks in its constructor; the framework opens and closes the
// editor through them. The framework never sees the kit itself, so the hooks
// also say how a surface is destroyed and how its controls take a value.
class IGEditorDelegate : public IEditorDelegate {
 public:
  using IGraphics = igraphics::IGraphics;
  using MakeGraphicsFunc = std::function<IGraphics*()>;
  using LayoutGraphicsFunc = std::function<void(IGraphics*)>;
  using DestroyGraphicsFunc = std::function<void(IGraphics*)>;
  using UpdateControlsFunc = std::function<void(IGraphics*, int paramIdx, double normalizedValue)>;
  using OpenWindowFunc = std::function<void*(IGraphics*, void* pParent)>;
  using CloseWindowFunc = std::function<void(IGraphics*)>;

  explicit IGEditorDelegate(int nParams);
  ~IGEditorDelegate() override;

  // Creates the surface: mMakeGraphicsFunc, or null without one.
  virtual IGraphics* CreateGraphics();
  // Fills a new surface: mLayoutFunc.
  virtual void LayoutUI(IGraphics* pGraphics);

  // Opens the editor: creates the surface, lays it out, hands every linked
  // control its parameter's current value, opens its view and calls OnUIOpen. Returns the view (the surface itself without a view
  // hook), or null when no surface was made. An open editor is closed first.
  // When a step throws, what was built is taken down and the exception passed on.
  void* OpenWindow(void* pParent);
  // Closes the view, calls OnUIClose, then destroys the surface. Nothing
  // happens when no editor is open. The surface is destroyed even when a
  // step throws; the first exception is passed on afterwards.
  void CloseWindow();
  IGraphics* GetUI() const { return mGraphics; }
  void* GetEditorView() const { return mView; }

  void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) override;

  MakeGraphicsFunc mMakeGraphicsFunc;
  LayoutGraphicsFunc mLayoutFunc;
  DestroyGraphicsFunc mDestroyGraphicsFunc;
  UpdateControlsFunc mUpdateControlsFunc;
  // Optional: the surface's native view, opened after the layout and closed
  // before the surface is destroyed.
  OpenWindowFunc mOpenWindowFunc;
  CloseWindowFunc mCloseWindowFunc;

 protected:
  // Hands the parameter's current value to the linked controls of an open editor.
  void UpdateControlsForParam(int paramIdx);

 private:
  IGraphics* mGraphics = nullptr;
  void* mView = nullptr;
};

}  // namespace iplug
