#include "IGEditorDelegate.h"

#include <exception>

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
  try {
    LayoutUI(graphics);
    // New controls know nothing of the plug-in's state: hand each its
    // parameter's current value. Only the editor hears of it, not the host.
    for (int i = 0; i < NParams(); ++i) UpdateControlsForParam(i);
    void* view = mOpenWindowFunc ? mOpenWindowFunc(graphics, pParent) : static_cast<void*>(graphics);
    mView = view != nullptr ? view : graphics;
    OnUIOpen();
  } catch (...) {
    // An editor that fails half-way is taken down again: the plug-in is left
    // as if it had never opened one.
    mView = nullptr;
    mGraphics = nullptr;
    try {
      if (mCloseWindowFunc) mCloseWindowFunc(graphics);
    } catch (...) {
    }
    if (mDestroyGraphicsFunc) mDestroyGraphicsFunc(graphics);
    throw;
  }
  return mView;
}

void IGEditorDelegate::CloseWindow() {
  if (mGraphics == nullptr) return;
  // Whatever fails on the way, the editor is gone afterwards: the surface is
  // destroyed and nothing points at it. The first failure is passed on.
  std::exception_ptr failure;
  try {
    if (mCloseWindowFunc) mCloseWindowFunc(mGraphics);
  } catch (...) {
    failure = std::current_exception();
  }
  mView = nullptr;
  try {
    OnUIClose();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  IGraphics* graphics = mGraphics;
  mGraphics = nullptr;
  if (mDestroyGraphicsFunc) mDestroyGraphicsFunc(graphics);
  if (failure) std::rethrow_exception(failure);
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
