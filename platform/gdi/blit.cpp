// Blits between device contexts and bitmap conversions.
// Interim: the raster operations are being written; until then they draw nothing.
#include "platform/gdi/gdi_objects.h"

BOOL BitBlt(HDC, int, int, int, int, HDC, int, int, DWORD)
{
    return false;
}

BOOL StretchBlt(HDC, int, int, int, int, HDC, int, int, int, int, DWORD)
{
    return false;
}

int StretchDIBits(HDC, int, int, int, int, int, int, int, int, const void*, const BITMAPINFO*, UINT, DWORD)
{
    return 0;
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER*, DWORD, const void*, const BITMAPINFO*, UINT)
{
    return nullptr;
}

int GetDIBits(HDC, HBITMAP, UINT, UINT, void*, BITMAPINFO*, UINT)
{
    return 0;
}
