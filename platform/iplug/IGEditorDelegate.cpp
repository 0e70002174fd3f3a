#include "IGEditorDelegate.h"

namespace iplug {

IGEditorDelegate::IGEditorDelegate(int nParams) : IEditorDelegate(nParams) {}

// The plug-in's own destructor runs first and should have closed the editor;
// this only destroys a surface left behind, without callbacks into a
// plug-in that is already gone.
IGEditorDelegate::~IGEditorDelegate() {
  if (mGraphics != nullptr && mDestroyGraphicsFunc) mDestroyGraphicsFunc(mGraphics);
  mGraphics = nullptr;
}

IGEditorDelegate::IGraphics* IGEditorDelegate::CreateGraphics() {
  return mMakeGraphicsFunc ? mMakeGraphicsFunc() : nullptr;
}

void IGEditorDelegate::LayoutUI(IGraphics* pGraphics) {
  if (mLayoutFunc) mLayoutFunc(pGraphics);
}

void* IGEditorDelegate::OpenWindow(void* pParent) {
  CloseWindow();
  IGraphics* graphics = CreateGraphics();
  if (graphics == nullptr) return nullptr;
  mGraphics = graphics;
  LayoutUI(graphics);
  // New controls know nothing of the plug-in's state: hand each its
  // parameter's current value. Only the editor hears of it, not the host.
  for (int i = 0; i < NParams(); ++i) UpdateControlsForParam(i);
  mView = mOpenWindowFunc ? mOpenWindowFunc(graphics, pParent) : static_cast<void*>(graphics);
  if (mView == nullptr) mView = graphics;
  OnUIOpen();
  return mView;
}

void IGEditorDelegate::CloseWindow() {
  if (mGraphics == nullptr) return;
  if (mCloseWindowFunc) mCloseWindowFunc(mGraphics);
  mView = nullptr;
  OnUIClose();
  IGraphics* graphics = mGraphics;
  mGraphics = nullptr;
  if (mDestroyGraphicsFunc) mDestroyGraphicsFunc(graphics);
}

void IGEditorDelegate::UpdateControlsForParam(int paramIdx) {
  const IParam* param = GetParam(paramIdx);
  if (mGraphics != nullptr && param != nullptr && mUpdateControlsFunc) {
    mUpdateControlsFunc(mGraphics, paramIdx, param->GetNormalized());
  }
}

void IGEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
  const IParam* param = GetParam(paramIdx);
  if (mGraphics != nullptr && param != nullptr && mUpdateControlsFunc) {
    mUpdateControlsFunc(mGraphics, paramIdx, normalized ? value : param->ToNormalized(value));
  }
  IEditorDelegate::SendParameterValueFromDelegate(paramIdx, value, normalized);
}

}  // namespace iplug
