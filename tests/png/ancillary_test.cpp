// Palette, transparency, gamma, time, text, compressed text and physical size.
#include <gtest/gtest.h>

#include <string>

#include "png/picture/pngimage.h"
#include "support/png_bytes.h"
#include "support/png_load.h"

namespace {

using testpng::Bytes;
using testpng::LoadError;
using testpng::Chunk;

// A 4 x 1 image of the format with the chunks given before its image data.
Bytes Png(int colorType, int bitDepth, const std::vector<Bytes>& before, const Bytes& raw = {})
{
    Bytes rows = raw;
    // With no raw bytes given, the row is one filter byte of 0 and packed samples of 0: 1 + 12
    // bytes for 8-bit RGB. Every pixel is then black or, in a palette image, index 0, which a
    // palette of any accepted size has.
    if (rows.empty()) rows.assign(1 + testpng::PackedRowSizeFor(4, colorType, bitDepth), 0);
    Bytes out = testpng::Signature();
    testpng::Append(out, Chunk("IHDR", testpng::IhdrData(4, 1, bitDepth, colorType)));
    // These land between IHDR and IDAT in the order given. The order counts: a gamma chunk acts on
    // a palette only when it comes first.
    for (const Bytes& chunk : before) testpng::Append(out, chunk);
    testpng::Append(out, Chunk("IDAT", testpng::Compress(rows)));
    testpng::Append(out, Chunk("IEND", {}));
    return out;
}

// Returns only the data of the chunk as SaveChunk writes it, without length, type and CRC. The
// result is empty both for a chunk without data and when nothing was written.
Bytes SavedChunk(TChunk& chunk)
{
    TMemoryStream stream;
    chunk.SaveChunk(stream);
    // SplitChunks goes through a whole file, so the lone chunk gets a signature in front.
    const auto chunks = testpng::SplitChunks([&] {
        Bytes all = testpng::Signature();
        testpng::Append(all, stream.Bytes());
        return all;
    }());
    return chunks.empty() ? Bytes{} : chunks[0].data;
}

// The value is the gamma times 100000, most significant byte first: 100000 stands for 1.0 and
// 45455 for 1/2.2.
Bytes Gamma(std::uint32_t value)
{
    Bytes data;
    testpng::AppendBigEndian32(data, value);
    return Chunk("gAMA", data);
}

TEST(Palette, SizesAllowed)
{
    // 9 bytes are three entries and 768 the full 256. 10 is no multiple of 3, and 771 is 257
    // entries, one more than an 8-bit index can reach.
    struct Case {
        std::size_t bytes;
        const char* error;
    } cases[] = {{9, ""}, {10, "EPNGInvalidPalette"}, {768, ""}, {771, "EPNGInvalidPalette"}};
    for (const Case& c : cases) {
        TPNGObject image;
        EXPECT_EQ(LoadError(image, Png(3, 8, {Chunk("PLTE", Bytes(c.bytes, 7))})), c.error) << c.bytes;
        if (c.error[0] == 0) {
            EXPECT_EQ(image.ChunkList().Find<TChunkPLTE>()->EntryCount, static_cast<int>(c.bytes / 3));
        }
    }
}

TEST(Palette, EntriesBecomeTheColourTableWithGamma)
{
    TPNGObject image;
    // Gamma comes before PLTE here, so the entries pass through the decoding table as they are
    // read.
    ASSERT_EQ(LoadError(image, Png(3, 8, {Gamma(100000), Chunk("PLTE", {1, 128, 255, 0, 0, 0})})), "");
    const auto* palette = image.ChunkList().Find<TChunkPLTE>();
    // Blue in the low byte: gamma 1.0 turns 1 into 21 and 128 into 186.
    EXPECT_EQ(palette->EntryColor(0), 0xFFu | (186u << 8) | (21u << 16));
    // The palette holds entries 0 and 1, so 2 is the first index past its end and -1 the last
    // before its start.
    EXPECT_THROW(palette->EntryColor(2), EPngError);
    EXPECT_THROW(palette->EntryColor(-1), EPngError);
    try {
        palette->EntryColor(5);
    } catch (const EPngError& error) {
        EXPECT_EQ(error.Message(), "There is no such palette entry.");
    }

    // Written back through the encoding table: the file's bytes again.
    auto* chunk = image.ChunkList().Find<TChunkPLTE>();
    EXPECT_EQ(SavedChunk(*chunk), (Bytes{1, 128, 255, 0, 0, 0}));
}

// The pixels of a true colour image don't index the palette, so nothing but the chunk itself
// carries these bytes through loading, copying and saving.
TEST(Palette, ASuggestedPaletteOfATrueColourImageIsKept)
{
    TPNGObject image;
    ASSERT_EQ(LoadError(image, Png(2, 8, {Chunk("PLTE", {9, 8, 7})})), "");
    EXPECT_EQ(SavedChunk(*image.ChunkList().Find<TChunkPLTE>()), (Bytes{9, 8, 7}));
    TPNGObject copy;
    copy.CopyFromImage(&image);
    EXPECT_EQ(SavedChunk(*copy.ChunkList().Find<TChunkPLTE>()), (Bytes{9, 8, 7}));
}

TEST(Transparency, KindsOfKeys)
{
    const Bytes palette = Chunk("PLTE", {10, 11, 12, 20, 21, 22, 30, 31, 32});
    // The palette cases tell the flag and the colour apart. KeyTransparency needs exactly one
    // entry below 255, even a partly transparent one, while the key colour is that of the first
    // entry at 0. So {128} has the flag but colour 0, and {0, 0} has the first entry's colour but
    // no flag.
    struct Case {
        const char* name;
        int colorType;
        Bytes trns;
        bool keyTransparency;
        COLORREF key;
        TTransparencyKind kind;
    } cases[] = {
        {"palette, one transparent entry", 3, {255, 0, 255}, true, RGB(20, 21, 22), tkColorKey},
        {"palette, one partly transparent entry", 3, {128}, true, 0, tkColorKey},
        {"palette, two transparent entries", 3, {0, 0}, false, RGB(10, 11, 12), tkPartial},
        {"palette, all opaque", 3, {255, 255}, false, 0, tkPartial},
        {"grey key", 0, {0, 5}, true, RGB(85, 85, 85), tkColorKey},
        {"RGB key", 2, {0, 255, 0, 0, 0, 0}, true, RGB(255, 0, 0), tkColorKey},
    };
    for (const Case& c : cases) {
        TPNGObject image;
        std::vector<Bytes> chunks;
        // The palette goes first because the bytes of tRNS are matched to its entries by position.
        if (c.colorType == 3) chunks.push_back(palette);
        chunks.push_back(Chunk("tRNS", c.trns));
        // At 4 bits a grey sample k widens to 17k, so the grey key 5 is expected as 5 x 17 = 85.
        const int depth = c.colorType == 0 ? 4 : 8;
        ASSERT_EQ(LoadError(image, Png(c.colorType, depth, chunks)), "") << c.name;
        const auto* trns = image.ChunkList().Find<TChunktRNS>();
        EXPECT_EQ(trns->KeyTransparency, c.keyTransparency) << c.name;
        EXPECT_EQ(trns->KeyColor(), c.key) << c.name;
        EXPECT_EQ(image.TransparentColor(), c.key) << c.name;
        EXPECT_EQ(image.TransparencyKind(), c.kind) << c.name;
    }
}

TEST(Transparency, KeysAreTheColourOfTheStoredPixels)
{
    // A key is of use only if it equals the pixels as they are stored, so it has to go through the
    // same widening, narrowing and gamma correction as the samples.
    struct Case {
        const char* name;
        int colorType;
        int bitDepth;
        Bytes trns;
        Bytes gamma;
        COLORREF key;
    } cases[] = {
        // A 2-bit grey level k is stored as 5k: key 1 is the grey 85.
        {"2-bit grey", 0, 2, {0, 1}, {}, RGB(85, 85, 85)},
        {"8-bit grey", 0, 8, {0, 200}, {}, RGB(200, 200, 200)},
        // 16-bit samples keep their high byte.
        {"16-bit grey", 0, 16, {0x12, 0x34}, {}, RGB(0x12, 0x12, 0x12)},
        {"16-bit RGB", 2, 16, {0xAB, 0x01, 0xCD, 0x02, 0xEF, 0x03}, {}, RGB(0xAB, 0xCD, 0xEF)},
        {"8-bit RGB with gamma", 2, 8, {0, 255, 0, 0, 0, 128}, Gamma(100000), RGB(255, 0, 186)},
    };
    for (const Case& c : cases) {
        TPNGObject image;
        std::vector<Bytes> chunks;
        // The gamma chunk must precede tRNS for the key to be corrected: in the last case blue 128
        // becomes 186, while 0 and 255 stay as they are.
        if (!c.gamma.empty()) chunks.push_back(c.gamma);
        chunks.push_back(Chunk("tRNS", c.trns));
        ASSERT_EQ(LoadError(image, Png(c.colorType, c.bitDepth, chunks)), "") << c.name;
        EXPECT_EQ(image.TransparentColor(), c.key) << c.name;
    }
}

TEST(Transparency, LengthLimitAndWriting)
{
    // One transparency byte per palette entry makes 256 the most. The palette of 256 entries is
    // valid here, so the error comes from the 257th byte of tRNS, though it is named after the
    // palette.
    TPNGObject tooLong;
    EXPECT_EQ(LoadError(tooLong, Png(3, 8, {Chunk("PLTE", Bytes(768, 1)), Chunk("tRNS", Bytes(257, 1))})),
              "EPNGInvalidPalette");
    TPNGObject full;
    ASSERT_EQ(LoadError(full, Png(3, 8, {Chunk("PLTE", Bytes(768, 1)), Chunk("tRNS", Bytes(256, 3))})), "");
    EXPECT_EQ(SavedChunk(*full.ChunkList().Find<TChunktRNS>()), Bytes(256, 3));
}

TEST(Transparency, SetKeyColorMarksOneEntry)
{
    TPNGObject image;
    Bytes colours;
    // The entries differ only in red, which equals their index, so the place of the 0 in the saved
    // bytes shows directly which entry was chosen.
    for (int i = 0; i < 8; ++i) colours.insert(colours.end(), {static_cast<std::uint8_t>(i), 50, 60});
    ASSERT_EQ(LoadError(image, Png(3, 8, {Chunk("PLTE", colours)})), "");
    // This chunk is not in the image's chunk list. It uses the image for its header and palette.
    TChunktRNS trns(&image);
    trns.SetKeyColor(RGB(5, 50, 60));
    // Six bytes are written for eight entries: 255 is opaque, the 0 marks entry 5, and entries
    // past the end of tRNS count as opaque.
    EXPECT_EQ(SavedChunk(trns), (Bytes{255, 255, 255, 255, 255, 0}));
    EXPECT_TRUE(trns.KeyTransparency);

    // A colour not in the table marks the nearest entry, never one past the palette.
    trns.SetKeyColor(RGB(3, 49, 61));
    // The second call starts over: the mark on entry 5 is gone and the data shrinks from six bytes
    // to four.
    EXPECT_EQ(SavedChunk(trns), (Bytes{255, 255, 255, 0}));

    TPNGObject rgb;
    ASSERT_EQ(LoadError(rgb, Png(2, 8, {})), "");
    TChunktRNS key(&rgb);
    key.SetKeyColor(RGB(1, 2, 3));
    // Without a palette the key is three 16-bit samples, red first and high byte first, even
    // though the image has 8 bits a sample.
    EXPECT_EQ(SavedChunk(key), (Bytes{0, 1, 0, 2, 0, 3}));
}

TEST(Gamma, TablesFromTheValue)
{
    // The expected values fit a display exponent of 2.2: for gamma 1.0, 255 x (128/255)^(1/2.2) is
    // about 186.4 and the same for 1 about 20.5. For gamma 1/2.2 the exponents cancel out, which
    // leaves the identity.
    struct Case {
        const char* name;
        Bytes chunk;
        int decode128;
        int decode1;
        bool identity;
    } cases[] = {
        {"gamma 1.0", Gamma(100000), 186, 21, false},
        {"gamma 1/2.2", Gamma(45455), 128, 1, true},
        {"gamma 0", Gamma(0), 128, 1, true},
        // Data that is not 4 bytes long carries no gamma and must not darken the image.
        {"3 bytes", Chunk("gAMA", {0, 1, 0x86}), 128, 1, true},
    };
    for (const Case& c : cases) {
        TPNGObject image;
        ASSERT_EQ(LoadError(image, Png(2, 8, {c.chunk})), "") << c.name;
        EXPECT_EQ(image.DecodeGammaTable[128], c.decode128) << c.name;
        EXPECT_EQ(image.DecodeGammaTable[1], c.decode1) << c.name;
        bool identity = true;
        // One differing entry in either table clears the flag for good, so true means that all 256
        // entries of both map to themselves.
        for (int i = 0; i < 256; ++i) identity = identity && image.DecodeGammaTable[i] == i && image.EncodeGammaTable[i] == i;
        EXPECT_EQ(identity, c.identity) << c.name;
    }
    TPNGObject image;
    ASSERT_EQ(LoadError(image, Png(2, 8, {Gamma(100000)})), "");
    EXPECT_EQ(image.EncodeGammaTable[186], 128);
    // 21 is chosen because decoding yields it, from sample 1. The table rises from 0 straight to
    // 21, so the levels between have no sample of their own and would not survive this round trip.
    EXPECT_EQ(image.DecodeGammaTable[image.EncodeGammaTable[21]], 21);
}

TEST(Gamma, ValueOfChunksOfOtherLengthsReadsAsOne)
{
    TPNGObject image;
    // The wrong length is no load error. The chunk stays in the list, but with a value of 1 and
    // the regular four bytes of data, the same value as a newly made chunk has.
    ASSERT_EQ(LoadError(image, Png(2, 8, {Chunk("gAMA", {1, 2, 3})})), "");
    auto* chunk = image.ChunkList().Find<TChunkgAMA>();
    EXPECT_EQ(chunk->GammaValue(), 1u);
    EXPECT_EQ(chunk->ChunkDataSize(), 4u);
    TChunkgAMA fresh(&image);
    EXPECT_EQ(fresh.GammaValue(), 1u);
    TChunkPLTE other(&image);
    // Values are taken over only from a chunk of a fitting class; a palette has no gamma to give.
    EXPECT_THROW(fresh.AssignChunk(&other), EPngError);
}

TEST(Gamma, ActsOnGreyPaletteAndColourButNotOnStoredIndices)
{
    TPNGObject grey;
    // The first 0 of the raw bytes is the row's filter type, followed by four grey samples.
    ASSERT_EQ(LoadError(grey, Png(0, 8, {Gamma(100000)}, {0, 128, 128, 128, 128})), "");
    EXPECT_EQ(grey.PixelRow(0)[0], 128);  // stored as the sample
    EXPECT_EQ(grey.ReadPixel(0, 0), static_cast<TColor>(RGB(186, 186, 186)));  // shown through the table

    TPNGObject colour;
    ASSERT_EQ(LoadError(colour, Png(2, 8, {Gamma(100000)}, testpng::operator+(Bytes{0}, Bytes(12, 128)))), "");
    // Unlike grey, colour samples are corrected as the row is stored, so the buffer itself already
    // holds 186.
    EXPECT_EQ(colour.PixelRow(0)[0], 186);

    // A palette read before the gamma chunk keeps its colours.
    TPNGObject late;
    // The entry was read while the decoding table was still the identity. All pixels are index 0,
    // the only entry.
    ASSERT_EQ(LoadError(late, Png(3, 8, {Chunk("PLTE", {128, 128, 128}), Gamma(100000)})), "");
    EXPECT_EQ(late.ReadPixel(0, 0), static_cast<TColor>(RGB(128, 128, 128)));
}

TEST(Time, SevenBytesOrNothing)
{
    TPNGObject image;
    // The year is two bytes, high byte first: 0x07EA = 7 x 256 + 234 = 2026. A second of 60 is a
    // leap second and must be kept as it is.
    ASSERT_EQ(LoadError(image, Png(0, 8, {Chunk("tIME", {0x07, 0xEA, 12, 15, 23, 59, 60})})), "");
    auto* time = image.ChunkList().Find<TChunktIME>();
    EXPECT_EQ(time->Year, 2026);
    EXPECT_EQ(time->Second, 60);
    EXPECT_EQ(SavedChunk(*time), (Bytes{0x07, 0xEA, 12, 15, 23, 59, 60}));

    TPNGObject shortTime;
    ASSERT_EQ(LoadError(shortTime, Png(0, 8, {Chunk("tIME", Bytes(6, 9))})), "");
    // Six bytes load without an error, but none of them reaches the fields: all are 0, and the
    // chunk is written at its full seven bytes.
    EXPECT_EQ(SavedChunk(*shortTime.ChunkList().Find<TChunktIME>()), Bytes(7, 0));
}

TEST(Text, KeywordAndText)
{
    // The first zero ends the keyword, and later ones belong to the text. Without a zero the whole
    // data is the keyword. The last text is built with its length, since a plain literal would end
    // at the inner zero.
    struct Case {
        Bytes data;
        std::string keyword;
        std::string text;
    } cases[] = {
        {{'T', 'i', 't', 'l', 'e', 0, 'A', 'B'}, "Title", "AB"},
        {{'N', 'o', 'Z', 'e', 'r', 'o'}, "NoZero", ""},
        {{'K', 0, 'a', 0, 'b'}, "K", std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        TPNGObject image;
        ASSERT_EQ(LoadError(image, Png(0, 8, {Chunk("tEXt", c.data)})), "");
        auto* text = image.ChunkList().Find<TChunktEXt>();
        EXPECT_EQ(text->Keyword, c.keyword);
        EXPECT_EQ(text->Text, c.text);
    }
}

TEST(CompressedText, InflatesWholeTextOrNothing)
{
    const std::string longText(1000, 'q');
    const auto zText = [](const std::string& keyword, const Bytes& compressed) {
        Bytes data(keyword.begin(), keyword.end());
        // The first zero ends the keyword, the second is the compression method (0, deflate).
        data.push_back(0);
        data.push_back(0);
        testpng::Append(data, compressed);
        return Chunk("zTXt", data);
    };
    Bytes good = testpng::Compress(Bytes(longText.begin(), longText.end()));
    Bytes corrupt = good;
    // Byte 5 lies past the two-byte zlib header, so the damage is in the deflate data or what
    // follows it, not in the header.
    corrupt[5] ^= 0xFF;
    Bytes truncated(good.begin(), good.begin() + 8);

    TPNGObject image;
    ASSERT_EQ(LoadError(image, Png(0, 8, {zText("Comment", good), zText("Bad", corrupt), zText("Cut", truncated)})), "");
    std::vector<TChunkzTXt*> texts;
    // The list is walked because all three chunks of this class are needed, not just one.
    for (int i = 0; i < image.ChunkList().ItemCount(); ++i)
        if (auto* t = dynamic_cast<TChunkzTXt*>(image.ChunkList().ChunkAt(i))) texts.push_back(t);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0]->Keyword, "Comment");
    EXPECT_EQ(texts[0]->Text, longText);
    // A damaged text does not fail the load. Whatever was inflated before the fault is dropped,
    // and the keyword stays, as the saved bytes below show.
    EXPECT_EQ(texts[1]->Text, "");
    EXPECT_EQ(texts[2]->Text, "");

    // An empty text is written as one space.
    const Bytes saved = SavedChunk(*texts[1]);
    // Both slices below start from the fifth byte, so the data must be longer than keyword,
    // terminator and method together.
    ASSERT_GT(saved.size(), 5u);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 5), (Bytes{'B', 'a', 'd', 0, 0}));
    EXPECT_EQ(testpng::Uncompress(Bytes(saved.begin() + 5, saved.end()), 16), (Bytes{' '}));
}

TEST(CompressedText, AnUncompressibleTextIsLeftOut)
{
    TPNGObject image;
    image.CreateBlank(0, 8, 1, 1);
    image.SetDeflateLevel(42);  // zlib refuses this level
    TChunkzTXt text(&image);
    text.Keyword = "k";
    text.Text = "v";
    TMemoryStream stream;
    // The failure has to show before anything is written: a length or type already in the stream
    // would leave a broken chunk in the file.
    EXPECT_FALSE(text.SaveChunk(stream));
    EXPECT_EQ(stream.Size(), 0);
}

TEST(PhysicalSize, NineBytes)
{
    TPNGObject image;
    // 0x0B13 is 2835 and 0x0B12 is 2834. The two differ by one so that swapped axes would be
    // noticed.
    ASSERT_EQ(LoadError(image, Png(0, 8, {Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x12, 1})})), "");
    auto* size = image.ChunkList().Find<TChunkpHYs>();
    EXPECT_EQ(size->PixelsPerUnitX, 2835u);
    EXPECT_EQ(size->PixelsPerUnitY, 2834u);
    EXPECT_EQ(size->UnitSpecifier, 1);
    EXPECT_EQ(SavedChunk(*size), (Bytes{0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x12, 1}));
}

TEST(CopiedChunks, CarryTheirValues)
{
    TPNGObject image;
    // Gamma precedes the palette, so the colours compared below are corrected ones. Only entry 1
    // is transparent, which makes its colour the key.
    ASSERT_EQ(LoadError(image, Png(3, 8,
                                   {Gamma(45000), Chunk("PLTE", {1, 2, 3, 4, 5, 6}), Chunk("tRNS", {255, 0}),
                                    Chunk("tIME", {0x07, 0xD0, 1, 2, 3, 4, 5}), Chunk("tEXt", {'a', 0, 'b'}),
                                    Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 2, 0})})),
              "");
    TPNGObject copy;
    copy.CopyFromImage(&image);
    EXPECT_EQ(copy.ChunkList().Find<TChunkgAMA>()->GammaValue(), 45000u);
    // The copy's pixels are already corrected; its own tables stay the identity.
    EXPECT_EQ(copy.DecodeGammaTable[100], 100);
    EXPECT_EQ(copy.ChunkList().Find<TChunkPLTE>()->EntryCount, 2);
    EXPECT_EQ(copy.ChunkList().Find<TChunktRNS>()->KeyTransparency, true);
    EXPECT_EQ(copy.TransparentColor(), image.TransparentColor());
    EXPECT_EQ(copy.ChunkList().Find<TChunktIME>()->Year, 2000);
    EXPECT_EQ(copy.ChunkList().Find<TChunktEXt>()->Text, "b");
    EXPECT_EQ(copy.ChunkList().Find<TChunkpHYs>()->PixelsPerUnitY, 2u);
    // Correcting the pixels a second time while copying would make the two images differ here.
    EXPECT_EQ(copy.ReadPixel(1, 0), image.ReadPixel(1, 0));
}

}  // namespace
