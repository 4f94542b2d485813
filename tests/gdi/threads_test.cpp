// The graphics layer used from several threads at once, each with objects of
// its own, as the chart service's workers use it: deleting a palette looks at
// every thread's contexts, so it must never meet one another thread frees.
// Under the sanitizer builds a fault here is a report; in any build the
// objects each thread sees must stay its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/gdi/gdi_fixtures.h"

namespace {

using gditest::LiveObjectsTest;

using RegistryThreadsTest = LiveObjectsTest;

BITMAPINFO EightBitHeader(int side)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 8;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biClrUsed = 1;
    info.bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    return info;
}

// One round as a picture's life has it: a context with a palette and a
// bitmap of its own, drawn into, then everything deleted, in an order that
// leaves the context to fall back on its defaults first. The count of
// things that were not as they should be.
int OneRound(int round)
{
    int wrong = 0;
    HDC dc = CreateCompatibleDC(nullptr);
    HPALETTE palette = CreateHalftonePalette(dc);
    const HPALETTE stockPalette = SelectPalette(dc, palette, false);
    const BITMAPINFO info = EightBitHeader(8);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    const HBITMAP stockBitmap = SelectObject(dc, bitmap);
    wrong += dc == nullptr || palette == nullptr || bitmap == nullptr || stockPalette == nullptr || stockBitmap == nullptr;

    wrong += FillSolidRect(dc, 0, 0, 8, 8, RGB(0, 0, 0)) == 0;
    wrong += SetPixel(dc, round % 8, 3, RGB(0, 0, 0)) == CLR_INVALID;

    // A palette deleted while selected: the context is back on its default.
    wrong += DeleteObject(palette) == 0;
    wrong += SelectPalette(dc, stockPalette, false) != stockPalette;
    // Likewise a bitmap: the context has the stock one, of one pixel.
    wrong += GetPixel(dc, 1, 1) == CLR_INVALID;
    wrong += DeleteObject(bitmap) == 0;
    wrong += GetPixel(dc, 1, 1) != CLR_INVALID;
    wrong += DeleteDC(dc) == 0;
    return wrong;
}

TEST_F(RegistryThreadsTest, ThreadsMakingAndDeletingTheirOwnObjectsAtOnceStayApart)
{
    constexpr int Threads = 8;
    constexpr int Rounds = 400;
    std::atomic<int> wrong = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < Rounds; ++round) wrong += OneRound(round);
        });
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
