#pragma once

#include "IControl.h"

// The captions above the back panel's decay and feedback knobs. Above the
// decay knob it reads "DECAY" with the repeat engine and "FEEDBACK" with the
// legacy echo (whose feedback that knob then edits); above the feedback knob
// it always reads "FEEDBACK", dimmed while that knob is greyed out.
class WDecayLabel : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;

  WDecayLabel(const IRECT& bounds, bool feedbackOnly);

  void Draw(IGraphics& g) override;
  bool IsDirty() override;

  const char* Caption() const;

  bool mLastNewEngine = false;
  bool mFeedbackOnly;
};
