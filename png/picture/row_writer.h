// Writing the image's rows: unfiltering each row of the inflated image data
// against the one above and storing it, bottom-up, in the image's pixel
// storage. Internal to the decoder.
#pragma once

#include <cstddef>

#include "png/decode/idat_inflate.h"
#include "png/picture/row_unpack.h"

class TPNGObject;
class TChunkIHDR;

// Rebuilds the grey palette of an indexed grey image with the gamma of the
// file, which a gAMA chunk may have set after the header built it.
void RefreshGrayPalette(TPNGObject& image, TChunkIHDR& ihdr);

// The rows of an image that is not interlaced, read from the inflater until
// the image or its data ends. Rows are inflated ahead into the storage of the
// rows still to come; what of it the stored rows do not cover is cleared
// before this returns, also when it raises. identityGamma: the file's gamma
// leaves samples as they are.
void WriteSequentialRows(IdatInflater& inflater, TChunkIHDR& ihdr, const UnpackContext& context, SequentialUnpacker unpack,
                         bool identityGamma, std::size_t rowBytes, unsigned filterStep);

// The seven passes of an interlaced image, each row stored at its pixels'
// places, until the image or its data ends.
void WriteInterlacedRows(IdatInflater& inflater, TChunkIHDR& ihdr, const UnpackContext& context, PassUnpacker unpack,
                         bool identityGamma, std::size_t fullRowBytes, unsigned filterStep);
