// The chunk loop of LoadFromStream and writing the chunk list back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/picture/pngimage.h"
#include "support/png_bytes.h"
#include "support/png_load.h"

namespace {

using testpng::Append;
using testpng::Bytes;
using testpng::LoadError;
using testpng::Save;
using testpng::Chunk;

// A 2 x 2 8-bit grey image with rows 10 20 / 30 40, unfiltered.
const Bytes GreyRows = {0, 10, 20, 0, 30, 40};

Bytes GreyHeader()
{
    return Chunk("IHDR", testpng::IhdrData(2, 2, 8, 0));
}

Bytes GreyImageData()
{
    return Chunk("IDAT", testpng::Compress(GreyRows));
}

// Signature followed by the chunks given.
Bytes Stream(const std::vector<Bytes>& chunks)
{
    // No IEND is added, so a case can leave it out and let the stream end early.
    Bytes out = testpng::Signature();
    for (const Bytes& chunk : chunks) Append(out, chunk);
    return out;
}

// Lists the types as the image holds them in memory, in order. Unlike the types in a saved file,
// this also works after a failed load.
std::vector<std::string> ChunkTypes(TPNGObject& image)
{
    std::vector<std::string> types;
    for (int i = 0; i < image.ChunkList().ItemCount(); ++i)
        types.push_back(ChunkNameText(image.ChunkList().ChunkAt(i)->ChunkType));
    return types;
}

// Loads the bytes and returns the class name of what was raised ("" when none).
class ChunkLoop : public ::testing::Test {
protected:
    // Runs after the test body, when its local images are already destroyed, so the counts must be
    // back at their starting values.
    void TearDown() override { EXPECT_EQ(GdiLiveObjects(), before_) << "graphics objects leaked"; }
    // Taken as the fixture is constructed, which happens anew for each test and before its body
    // runs.
    GdiObjectCounts before_ = GdiLiveObjects();
};

TEST_F(ChunkLoop, RefusedStreamsLeaveTheListAsTrimmed)
{
    Bytes corruptText = Chunk("tEXt", {'a', 0, 'b'});
    // Four bytes of length and four of type come first, so index 9 is the second data byte. The
    // CRC stays as it was and no longer fits.
    corruptText[9] ^= 0x01;  // one bit of the data
    Bytes hugeLength = Chunk("teXt", {});
    // The length now reads 0x80000000, above the 2^31 - 1 that PNG allows, with only the four CRC
    // bytes left in the stream.
    hugeLength[0] = 0x80;  // top bit of the length set

    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
        std::vector<std::string> chunks;
    } cases[] = {
        {"empty", {}, "EPNGInvalidFileHeader", {}},
        {"short signature", {137, 80, 78}, "EPNGInvalidFileHeader", {}},
        {"signature only", testpng::Signature(), "EPngUnexpectedEnd", {}},
        {"first chunk not IHDR", Stream({GreyImageData(), GreyHeader()}), "EPNGIHDRNotFirst", {}},
        {"bad CRC in an ancillary chunk", Stream({GreyHeader(), corruptText, GreyImageData()}), "EPngInvalidCRC",
         {"IHDR", "tEXt"}},
        {"unknown critical chunk", Stream({GreyHeader(), Chunk("ABCD", {1}), GreyImageData()}),
         "EPNGUnknownCriticalChunk", {"IHDR", "ABCD"}},
        {"IEND without image data", Stream({GreyHeader(), Chunk("IEND", {})}), "EPNGNoImageData", {"IHDR", "IEND"}},
        {"lower-case iend runs into the end", Stream({GreyHeader(), GreyImageData(), Chunk("iend", {})}),
         "EPngUnexpectedEnd", {"IHDR", "IDAT", "iend"}},
        {"length with the top bit set", Stream({GreyHeader(), hugeLength}), "EPngInvalidCRC", {"IHDR", "teXt"}},
        {"stream ends inside a chunk", [] {
             Bytes b = Stream({GreyHeader(), Chunk("tEXt", Bytes(100, 'x'))});
             // The 50 bytes cut off are the CRC and 46 of the data, which leaves 54 of the 100
             // bytes the length promises.
             b.resize(b.size() - 50);
             return b;
         }(),
         "EPngInvalidCRC", {"IHDR", "tEXt"}},
    };
    for (const Case& c : cases) {
        TPNGObject image;
        EXPECT_EQ(LoadError(image, c.bytes), c.error) << c.name;
        // In these cases the refused chunk is already in the list when the error is raised, as
        // with ABCD. A first chunk other than IHDR is refused before it is added.
        EXPECT_EQ(ChunkTypes(image), c.chunks) << c.name;
    }
}

TEST_F(ChunkLoop, UnknownAncillaryChunksAreKeptAndWrittenBackInPlace)
{
    const Bytes background = Chunk("bKGD", {0, 7});
    // One unknown chunk stands before the image data and one after it, so a writer that gathered
    // them in one place would be noticed.
    const Bytes original = Stream({GreyHeader(), background, GreyImageData(), Chunk("zzZZ", {1, 2, 3}), Chunk("IEND", {})});
    TPNGObject image;
    ASSERT_EQ(LoadError(image, original), "");
    EXPECT_EQ(ChunkTypes(image), (std::vector<std::string>{"IHDR", "bKGD", "IDAT", "zzZZ", "IEND"}));
    // Types without a class of their own are held by the base class, which keeps their bytes as
    // they are.
    EXPECT_STREQ(image.ChunkList().ChunkAt(1)->ClassName(), "TChunk");

    const auto written = testpng::SplitChunks(Save(image));
    // Stops the test here on a wrong count, since the lines below index up to 3.
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[1].type, "bKGD");
    EXPECT_EQ(written[1].data, (Bytes{0, 7}));
    EXPECT_EQ(written[3].type, "zzZZ");
    EXPECT_EQ(written[3].data, (Bytes{1, 2, 3}));
}

TEST_F(ChunkLoop, ChromaticitiesAndLaterImageDataAreSkipped)
{
    const Bytes stray = Chunk("IDAT", {0xDE, 0xAD});  // never read: its CRC is not even checked
    Bytes badCrc = stray;
    // The last byte of a chunk belongs to its CRC.
    badCrc.back() ^= 0xFF;
    const Bytes bytes = Stream({GreyHeader(), Chunk("cHRM", Bytes(32, 1)), GreyImageData(), Chunk("tEXt", {'k', 0, 'v'}),
                                badCrc, Chunk("IEND", {})});
    TPNGObject image;
    ASSERT_EQ(LoadError(image, bytes), "");
    EXPECT_EQ(ChunkTypes(image), (std::vector<std::string>{"IHDR", "IDAT", "tEXt", "IEND"}));
    for (const auto& chunk : testpng::SplitChunks(Save(image))) EXPECT_NE(chunk.type, "cHRM");
    // The pixel comes from the first IDAT; the later one left no trace in it.
    EXPECT_EQ(image.ReadPixel(1, 1), static_cast<TColor>(RGB(40, 40, 40)));

    // The same from a pipe, which cannot seek: the skipped chunks are read
    // and dropped.
    class Pipe : public TStream {
    public:
        explicit Pipe(const Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
        std::size_t Read(void* buffer, std::size_t count) override { return inner_.Read(buffer, count); }
        std::size_t Write(const void*, std::size_t) override { return 0; }
        // A negative position tells the loader that seeking failed.
        std::int64_t Seek(std::int64_t, TSeekOrigin) override { return -1; }

    private:
        TReadOnlyMemoryStream inner_;
    } pipe(bytes);
    TPNGObject piped;
    // Called directly rather than through LoadError, so anything raised fails the test.
    piped.LoadFromStream(pipe);
    EXPECT_EQ(ChunkTypes(piped), ChunkTypes(image));
    EXPECT_EQ(piped.ReadPixel(1, 1), image.ReadPixel(1, 1));
}

TEST_F(ChunkLoop, ImageDataSplitAnyWayDecodesToOneChunk)
{
    const Bytes compressed = testpng::Compress(GreyRows);
    // Cuts the one zlib stream at the sizes given, which must add up to its length. A size of 0
    // gives an IDAT without data.
    const auto split = [&](std::vector<std::size_t> sizes) {
        Bytes out = Stream({GreyHeader()});
        std::size_t at = 0;
        for (std::size_t size : sizes) {
            Append(out, Chunk("IDAT", Bytes(compressed.begin() + static_cast<std::ptrdiff_t>(at),
                                            compressed.begin() + static_cast<std::ptrdiff_t>(at + size))));
            at += size;
        }
        Append(out, Chunk("IEND", {}));
        return out;
    };
    // With one byte in each chunk, even the two-byte zlib header and the closing checksum are
    // spread over several chunks.
    std::vector<std::size_t> ones(compressed.size(), 1);
    std::vector<std::size_t> withEmpty = {3, 0, compressed.size() - 3};
    std::vector<std::size_t> whole = {compressed.size()};
    for (const auto& sizes : {ones, withEmpty, whole}) {
        TPNGObject image;
        ASSERT_EQ(LoadError(image, split(sizes)), "") << sizes.size() << " chunks";
        // However many chunks were read, the list holds a single IDAT.
        EXPECT_EQ(ChunkTypes(image), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        EXPECT_EQ(image.ReadPixel(0, 0), static_cast<TColor>(RGB(10, 10, 10)));
        EXPECT_EQ(image.ReadPixel(1, 1), static_cast<TColor>(RGB(40, 40, 40)));
    }
}

TEST_F(ChunkLoop, AnotherChunkInsideTheImageDataIsRefused)
{
    const Bytes compressed = testpng::Compress(GreyRows);
    // The stream is cut after 4 bytes, so tEXt arrives while the image data is still unfinished.
    // Once the data is complete, a further IDAT is skipped instead, as tested above.
    const Bytes bytes = Stream({GreyHeader(), Chunk("IDAT", Bytes(compressed.begin(), compressed.begin() + 4)),
                                Chunk("tEXt", {'k', 0, 'v'}), Chunk("IDAT", Bytes(compressed.begin() + 4, compressed.end())),
                                Chunk("IEND", {})});
    TPNGObject image;
    EXPECT_EQ(LoadError(image, bytes), "EPNGMissingMultipleIDAT");
    // The intruding tEXt is refused before it gets into the list.
    EXPECT_EQ(ChunkTypes(image), (std::vector<std::string>{"IHDR", "IDAT"}));
}

TEST_F(ChunkLoop, NothingAfterIendIsRead)
{
    Bytes bytes = Stream({GreyHeader(), GreyImageData(), Chunk("IEND", {})});
    const std::size_t end = bytes.size();
    Append(bytes, {1, 2, 3, 4, 5});
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    TPNGObject image;
    image.LoadFromStream(stream);
    // The position must be right behind the CRC of IEND, so that a caller can go on reading what
    // follows the image in the same stream.
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(end));
}

TEST_F(ChunkLoop, LoadStartsAfreshAfterAFailure)
{
    TPNGObject image;
    EXPECT_EQ(LoadError(image, Stream({GreyHeader(), Chunk("ABCD", {})})), "EPNGUnknownCriticalChunk");
    EXPECT_EQ(LoadError(image, Stream({GreyHeader(), GreyImageData(), Chunk("IEND", {})})), "");
    // IHDR and ABCD of the failed load are gone; the second load does not add to them.
    EXPECT_EQ(ChunkTypes(image), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST_F(ChunkLoop, EmptyImage)
{
    TPNGObject image;
    EXPECT_TRUE(image.GetEmpty());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    // With no chunks in the list, saving writes the signature alone and raises nothing.
    EXPECT_EQ(Save(image), testpng::Signature());
    EXPECT_THROW(image.RequireHeader(), EPNGHeaderNotPresent);
}

TEST_F(ChunkLoop, SettingsAndTheirDefaults)
{
    TPNGObject image;
    EXPECT_EQ(image.DeflateLevel(), 7);
    EXPECT_EQ(image.EncodeFilterSet(), pfSub);
    EXPECT_EQ(image.IdatSizeLimit(), 65535);
    EXPECT_EQ(image.InterlaceSetting(), 0);
    // A limit below 65535 does not take effect, while a larger one is taken as given.
    image.SetIdatSizeLimit(1000);
    EXPECT_EQ(image.IdatSizeLimit(), 65535);
    image.SetIdatSizeLimit(100000);
    EXPECT_EQ(image.IdatSizeLimit(), 100000);
}

TEST(ChunkClasses, RegistryMapsTypesToClasses)
{
    // The comparison is case-sensitive: "gama" is not gAMA and gets the base class, as does bKGD,
    // which has no class of its own.
    struct Case {
        const char* type;
        const char* className;
    } cases[] = {{"IHDR", "TChunkIHDR"}, {"IDAT", "TChunkIDAT"}, {"IEND", "TChunkIEND"}, {"PLTE", "TChunkPLTE"},
                 {"gAMA", "TChunkgAMA"}, {"tRNS", "TChunktRNS"}, {"pHYs", "TChunkpHYs"}, {"tIME", "TChunktIME"},
                 {"tEXt", "TChunktEXt"}, {"zTXt", "TChunkzTXt"}, {"bKGD", "TChunk"},     {"gama", "TChunk"}};
    TPNGObject image;
    for (const Case& c : cases) {
        const TChunkName type{c.type[0], c.type[1], c.type[2], c.type[3]};
        // The caller owns the new chunk. It is not put into the image's list, so the unique_ptr
        // has to free it.
        std::unique_ptr<TChunk> chunk(NewChunkForType(&image, type));
        EXPECT_STREQ(chunk->ClassName(), c.className) << c.type;
        // The type asked for is kept even in a base class chunk; without it an unknown chunk could
        // not be written back under its name.
        EXPECT_EQ(chunk->ChunkType, type);
    }
    EXPECT_EQ(TChunkzTXt::Class.ChunkTypeOfClass(), "zTXt");
    EXPECT_EQ(TChunk::Class.ChunkTypeOfClass(), "");
}

TEST(ChunkClasses, FindByClassFindsDerivedClasses)
{
    TPNGObject image;
    image.ChunkList().Append(new TChunkzTXt(&image));
    // A zTXt chunk answers a search for tEXt because its class derives from that one: the search
    // goes by class, not by the four letters.
    EXPECT_NE(image.ChunkList().FindByClass(&TChunktEXt::Class), nullptr);
    EXPECT_EQ(image.ChunkList().FindByClass(&TChunkPLTE::Class), nullptr);
}

TEST(PointerList, OutOfRangeSlotsAreIgnored)
{
    TPNGPointerList list(nullptr);
    int a = 1;
    int b = 2;
    // The same pointer goes in twice, so that Detach has two slots to choose from.
    list.Append(&a);
    list.Append(&b);
    list.Append(&a);
    EXPECT_EQ(list.ItemAt(-1), nullptr);
    EXPECT_EQ(list.ItemAt(3), nullptr);
    // Slot 7 is past the end: the list neither grows nor changes.
    list.PutAt(7, &b);
    EXPECT_EQ(list.ItemCount(), 3);
    EXPECT_EQ(list.Detach(&a), &a);  // the last slot holding it
    ASSERT_EQ(list.ItemCount(), 2);
    EXPECT_EQ(list.ItemAt(0), &a);
    EXPECT_EQ(list.ItemAt(1), &b);
    // The list's own address is simply a pointer that was never added, so nothing is detached.
    EXPECT_EQ(list.Detach(&list), nullptr);
    // Growing the list fills the new slots with null.
    list.SetItemCount(4);
    EXPECT_EQ(list.ItemAt(3), nullptr);
}

TEST(ChunkFrame, WrittenChunksCarryTheirCrc)
{
    TPNGObject image;
    TChunkIEND end(&image);
    TMemoryStream stream;
    end.SaveChunk(stream);
    // The length is 0 because it counts only data, while the CRC covers the type as well:
    // 0xAE426082 is that of the four letters IEND, high byte first.
    EXPECT_EQ(stream.Bytes(), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

}  // namespace
