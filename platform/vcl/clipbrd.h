// The clipboard of this process: graphics objects kept by format. The
// clipboard owns what is put on it and deletes it when it is replaced or
// cleared.
#pragma once

#include <map>

#include "platform/vcl/graphics.h"

inline constexpr WORD CF_PALETTE = 9;

class TClipboard : public TPersistent {
public:
    TClipboard();
    ~TClipboard() override;
    TClipboard(const TClipboard&) = delete;
    TClipboard& operator=(const TClipboard&) = delete;
    const char* ClassName() const override { return "TClipboard"; }

    // Puts the object on the clipboard in the format; an object held in that
    // format before is deleted. Null removes the format.
    void SetAsHandle(WORD format, HGDIOBJ handle);
    // The object held in the format, still owned by the clipboard; null when none.
    HGDIOBJ GetAsHandle(WORD format) const;
    bool HasFormat(WORD format) const;
    // Deletes everything held.
    void Clear();

    // A graphic, or a picture's graphic, replaces the clipboard's content
    // with its clipboard form. Anything else: the source's AssignTo.
    void Assign(TPersistent* source) override;

protected:
    // Into a graphic: it loads itself from the clipboard's bitmap. Into a
    // picture: the picture holds a TBitmap made from it.
    void AssignTo(TPersistent* dest) override;

private:
    std::map<WORD, HGDIOBJ> held_;
};

// The one clipboard.
TClipboard& Clipboard();
