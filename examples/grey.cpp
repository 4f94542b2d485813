// Turns a PNG file into a grey one a row at a time, reading and writing the
// files as it goes: it never holds more than a few rows, whatever the size
// of the image. The input must stay within limits of our own; an error
// names the chunk and the byte where it was met.
//     grey in.png out.png
#include <cstdio>
#include <fstream>

#include <pngmill/pngmill.hpp>

// The encoder writes through a Writer of ours.
class FileWriter : public pngmill::Writer {
public:
    explicit FileWriter(std::ostream& out) : out_(out) {}
    void Write(const void* data, std::size_t size) override
    {
        if (!out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size))) {
            throw pngmill::Error(pngmill::ErrorCode::WriteFailed);
        }
    }

private:
    std::ostream& out_;
};

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: grey IN.png OUT.png\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ofstream out(argv[2], std::ios::binary);
    if (!in || !out) {
        std::perror(!in ? argv[1] : argv[2]);
        return 1;
    }
    pngmill::DecodeOptions options;
    options.format = pngmill::Format::G8;
    options.limits.maxWidth = 8192;
    options.limits.maxHeight = 8192;
    options.limits.maxMetadataBytes = 1 << 20;
    try {
        pngmill::Decoder decoder(in, options);
        const pngmill::Header& header = decoder.ReadHeader();
        std::printf("%u x %u, %u-bit samples, colour type %u%s\n", header.width, header.height, header.bitDepth,
                    static_cast<unsigned>(header.colorType), header.interlace ? ", interlaced" : "");
        for (const pngmill::Text& text : decoder.GetMetadata().texts) {
            std::printf("%s: %s\n", text.keyword.c_str(), text.text.c_str());
        }

        FileWriter writer(out);
        pngmill::Encoder encoder(writer, {.width = header.width, .height = header.height}, pngmill::Format::G8);
        decoder.DecodeRows([&](std::uint32_t, std::span<const std::uint8_t> row) { encoder.WriteRow(row); });
        encoder.Finish();
    } catch (const pngmill::Error& error) {
        std::fprintf(stderr, "%s: %s", argv[1], error.what());
        if (!error.Chunk().empty()) std::fprintf(stderr, " in %.4s", error.Chunk().data());
        std::fprintf(stderr, " at byte %llu\n", static_cast<unsigned long long>(error.Offset()));
        return 1;
    }
}
