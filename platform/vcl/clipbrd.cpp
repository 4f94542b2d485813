/*
 * Keeps at most one graphics object per format and converts between these objects and graphics or
 * pictures. Assign stores the form a graphic makes of itself for the clipboard, and AssignTo has
 * the receiver load itself from the held handles.
 */
#include "platform/vcl/clipbrd.h"

#include <memory>

TClipboard::TClipboard()
{
    // The graphics layer's registry must outlive the clipboard, which deletes
    // its objects when the process ends: touching it first orders that.
    GdiLiveObjects();
}

TClipboard::~TClipboard()
{
    Clear();
}

void TClipboard::SetAsHandle(WORD format, HGDIOBJ handle)
{
    const auto found = held_.find(format);
    if (found != held_.end()) {
        // Putting the held handle again must not delete it.
        if (found->second == handle) return;
        DeleteObject(found->second);
        held_.erase(found);
    }
    if (handle != nullptr) held_.emplace(format, handle);
}

HGDIOBJ TClipboard::GetAsHandle(WORD format) const
{
    const auto found = held_.find(format);
    return found != held_.end() ? found->second : nullptr;
}

bool TClipboard::HasFormat(WORD format) const
{
    return held_.count(format) != 0;
}

void TClipboard::Clear()
{
    for (const auto& [format, handle] : held_) DeleteObject(handle);
    held_.clear();
}

void TClipboard::Assign(TPersistent* source)
{
    TGraphic* graphic = dynamic_cast<TGraphic*>(source);
    if (auto* picture = dynamic_cast<TPicture*>(source)) graphic = picture->Graphic();
    // A null source or a picture without a graphic also comes here and ends in EConvertError.
    if (graphic == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    WORD format = 0;
    HGDIOBJ data = nullptr;
    HPALETTE palette = nullptr;
    graphic->SaveToClipboardFormat(format, data, palette);
    // The new form exists before the old content goes, so an exception while making it changes
    // nothing. Null data, as an empty bitmap gives, leaves the clipboard without that format.
    Clear();
    SetAsHandle(format, data);
    if (palette != nullptr) SetAsHandle(CF_PALETTE, ToGdiObject(palette));
}

void TClipboard::AssignTo(TPersistent* dest)
{
    HPALETTE palette = AsPalette(GetAsHandle(CF_PALETTE));
    if (auto* graphic = dynamic_cast<TGraphic*>(dest)) {
        graphic->LoadFromClipboardFormat(CF_BITMAP, GetAsHandle(CF_BITMAP), palette);
        return;
    }
    if (auto* picture = dynamic_cast<TPicture*>(dest)) {
        TBitmap bitmap;
        bitmap.LoadFromClipboardFormat(CF_BITMAP, GetAsHandle(CF_BITMAP), palette);
        // The picture makes its own copy, so the local bitmap can go.
        picture->SetGraphic(&bitmap);
        return;
    }
    TPersistent::AssignTo(dest);
}

TClipboard& Clipboard()
{
    static TClipboard clipboard;
    return clipboard;
}
