#include "platform/vcl/graphics.h"

namespace {

// System colours as a light desktop theme shows them.
COLORREF SystemColor(int index)
{
    switch (index) {
    case 5: return RGB(255, 255, 255);   // window
    case 8: return RGB(0, 0, 0);         // window text
    case 13: return RGB(0, 120, 215);    // highlight
    case 14: return RGB(255, 255, 255);  // highlight text
    case 15: return RGB(240, 240, 240);  // button face
    case 18: return RGB(0, 0, 0);        // button text
    case 29: return RGB(51, 153, 255);   // menu highlight
    default: return RGB(0, 0, 0);
    }
}

}  // namespace

COLORREF ColorToRGB(TColor color)
{
    if (color < 0) return SystemColor(color & 0xFF);
    return static_cast<COLORREF>(color) & 0x00FFFFFF;
}

void TCanvas::Draw(int x, int y, TGraphic* graphic)
{
    if (graphic == nullptr || graphic->Empty()) return;
    graphic->Draw(this, Rect(x, y, x + graphic->Width(), y + graphic->Height()));
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic)
{
    if (graphic == nullptr) return;
    graphic->Draw(this, rect);
}

void TGraphic::SetTransparent(bool value)
{
    if (value != transparent_) {
        transparent_ = value;
        Changed();
    }
}

void TGraphic::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName)
{
    WriteFileReplacing(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

void TGraphic::Changed()
{
    if (OnChange) OnChange(this);
}
