// The tuning editor draws its texts into a cached text and its line backgrounds with the
// rectangle fill.
#pragma once

#include "BitmapFont.h"
#include "CachedText.h"
#include "TuningControl.h"

class CachedTextBatch : public TuningControl::CTextBatch {
 public:
  explicit CachedTextBatch(CachedText& text) : m_Text(text) {}

  int AddText(const std::string& strText, float x, float y, const float* c, float fScale) override {
    return m_Text.AddText(strText, x, y, c[0], c[1], c[2], c[3], fScale);
  }
  float GetLineHeight() const override {
    return m_Text.GetFont() ? static_cast<float>(m_Text.GetFont()->GetLineHeight()) : 0.f;
  }
  void DrawRect(int left, int top, int right, int bottom, const float* c) override {
    Font::DrawRect(nullptr, left, top, right, bottom, c[0], c[1], c[2], c[3]);
  }

 private:
  CachedText& m_Text;
};
