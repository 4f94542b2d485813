// The inflater of the image data: ISA-L's streaming inflate where its outcome
// is known to be zlib's, zlib otherwise. Internal to the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct inflate_state;
struct z_stream_s;

// Makes every later decode inflate its image data with zlib alone (true), or
// let ISA-L take it where it may (false, the default). For tests and fuzzing,
// which compare the two.
void ForceZlibForImageData(bool force);
bool ZlibForcedForImageData();

// Whether the Huffman code ISA-L's state stands in may be one zlib refuses
// (an incomplete code, other than the fixed code's unused patterns).
bool IsalCodeMayBeRefusedByZlib(const inflate_state& state);

// Images whose data ISA-L inflated to the end, since the process started.
std::uint64_t ImagesInflatedWithIsal();
void CountImageInflatedWithIsal();

// Raised where the outcome of inflating ahead might differ from that of
// inflating the rows one at a time with zlib (ISA-L's faults among them): the
// image is then decoded again that way, from its first IDAT chunk.
struct DecodeAgainRowByRow {};

// zlib's interface, narrowed to what the decoder uses: the four buffer fields
// and inflate(Z_NO_FLUSH) with zlib's result codes. The engine is chosen at
// the first call with input, from the stream's two header bytes.
class ImageInflater {
public:
    // imageBytes: the size of the image data, which tells when the stream's
    // end may come near.
    ImageInflater(bool mayUseIsal, std::uint64_t imageBytes);
    ~ImageInflater();
    ImageInflater(const ImageInflater&) = delete;
    ImageInflater& operator=(const ImageInflater&) = delete;

    // As zlib's inflate(Z_NO_FLUSH): Z_OK, Z_STREAM_END, Z_BUF_ERROR when no
    // progress was possible, or a negative code. On the ISA-L path a fault
    // raises DecodeAgainRowByRow instead.
    int Inflate();
    // Lets the inflater take the input (avail_in bytes at next_in) where it
    // needs no room for output: the end of a block, empty blocks, the
    // checksum. Z_STREAM_END at the end of the stream; Z_OK when all input was
    // taken and more may be; Z_BUF_ERROR when output would come next; or a
    // negative code.
    int InflateWithoutOutput();

    bool UsesIsal() const { return engine_ == Engine::Isal; }
    // ISA-L is used, or may be once the first input comes.
    bool MayUseIsal() const { return engine_ == Engine::Isal || (engine_ == Engine::Undecided && mayUseIsal_); }
    // Bytes inflated so far, counting those ISA-L inflated ahead and holds.
    std::uint64_t Inflated() const;
    // The most bytes ISA-L may hold inflated ahead of its output after a
    // call: its own output buffer, and a match and literals it could not
    // write yet.
    static const std::size_t MostHeldAhead;

    std::uint8_t* next_in = nullptr;
    unsigned avail_in = 0;
    std::uint8_t* next_out = nullptr;
    unsigned avail_out = 0;

private:
    enum class Engine { Undecided, Zlib, Isal };
    void Choose();
    void ChooseChecksum(bool withoutOutput);
    int InflateIsal(bool withoutOutput);
    int InflateZlib();

    bool mayUseIsal_;
    std::uint64_t imageBytes_;
    Engine engine_ = Engine::Undecided;
    // Where ISA-L inflates raw deflate data and the Adler-32 of what it gave
    // is kept here (see ChooseChecksum); once the end may come, ISA-L keeps
    // it again, from this value, and checks it against the stream's.
    bool checksumKept_ = false;
    bool endMayCome_ = false;
    std::uint32_t adler_ = 0;
    std::unique_ptr<z_stream_s> zlib_;
    bool zlibStarted_ = false;
    std::unique_ptr<inflate_state> isal_;
};
