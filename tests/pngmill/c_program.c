/* The C interface from C itself: a file encoded to memory, decoded back,
   its metadata read; returns 0 when all holds, else the step that failed. */
#include <stdlib.h>
#include <string.h>

#include "pngmill/pngmill.h"

/* Encodes a 3 by 2 RGBA image with a text and a gamma to memory, then decodes that memory and
   compares pixels and metadata with what went in. The steps run in order, and the first that fails
   returns its own number, so the caller can tell which one it was. */
int pngmill_c_round_trip(void)
{
    unsigned char rgba[4 * 3 * 2];
    /* The largest value is 23 * 11 = 253, so nothing wraps and all 24 bytes differ. */
    for (size_t i = 0; i < sizeof rgba; ++i) rgba[i] = (unsigned char)(i * 11);
    pngmill_encoder *encoder = pngmill_encoder_new();
    if (encoder == NULL) return 1;
    if (pngmill_add_text(encoder, "Title", "from C", 0) != PNGMILL_OK) return 2;
    if (pngmill_set_gamma(encoder, 45455) != PNGMILL_OK) return 3;
    void *png = NULL;
    size_t size = 0;
    if (pngmill_encode_to_memory(encoder, rgba, 3, 2, 0, PNGMILL_FORMAT_RGBA8, &png, &size) != PNGMILL_OK) return 4;
    pngmill_encoder_free(encoder);

    pngmill_decoder *decoder = pngmill_decoder_new();
    if (pngmill_set_buffer(decoder, png, size) != PNGMILL_OK) return 5;
    pngmill_header header;
    if (pngmill_get_header(decoder, &header) != PNGMILL_OK || header.width != 3 || header.height != 2) return 6;
    size_t decoded = 0;
    if (pngmill_decoded_size(decoder, PNGMILL_FORMAT_RGBA8, &decoded) != PNGMILL_OK || decoded != sizeof rgba) return 7;
    unsigned char *out = malloc(decoded);
    if (pngmill_decode(decoder, PNGMILL_FORMAT_RGBA8, 0, out, decoded, 0) != PNGMILL_OK) return 8;
    if (memcmp(out, rgba, decoded) != 0) return 9;
    uint32_t gamma = 0;
    if (pngmill_get_gamma(decoder, &gamma) != PNGMILL_OK || gamma != 45455) return 10;
    const char *keyword = NULL, *text = NULL;
    size_t textSize = 0;
    /* Starts at a value the check does not accept, so a kind left unwritten fails step 11. */
    int kind = -1;
    if (pngmill_get_text(decoder, 0, &keyword, &text, &textSize, &kind) != PNGMILL_OK || strcmp(keyword, "Title") != 0 ||
        strcmp(text, "from C") != 0 || kind != 0)
        return 11;
    uint32_t x = 0, y = 0;
    uint8_t unit = 0;
    /* No physical size was set, and that must be told by a code, not by zeros. */
    if (pngmill_get_physical(decoder, &x, &y, &unit) != PNGMILL_ENOT_FOUND) return 12;
    free(out);
    pngmill_decoder_free(decoder);
    pngmill_free(png);
    return 0;
}
