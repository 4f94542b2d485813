/* pngmill: reading and writing PNG images, fast and exactly. The C interface.
 *
 * Every function that can fail returns 0 (PNGMILL_OK) or an error code, whose
 * text pngmill_strerror gives; none of them throws or aborts. A decoder or
 * encoder is used by one thread at a time.
 *
 *     pngmill_decoder *d = pngmill_decoder_new();
 *     pngmill_set_buffer(d, png, png_size);
 *     size_t size;
 *     pngmill_decoded_size(d, PNGMILL_FORMAT_RGBA8, &size);
 *     unsigned char *rgba = malloc(size);
 *     int error = pngmill_decode(d, PNGMILL_FORMAT_RGBA8, 0, rgba, size, 0);
 *     pngmill_decoder_free(d);
 */
#ifndef PNGMILL_H
#define PNGMILL_H

#include <stddef.h>
#include <stdint.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PNGMILL_VERSION_MAJOR 1
#define PNGMILL_VERSION_MINOR 0
#define PNGMILL_VERSION_PATCH 0

enum pngmill_error {
    PNGMILL_OK = 0,
    PNGMILL_EINVAL = 1,            /* a null pointer, a buffer too small, an option out of range */
    PNGMILL_ENOMEM = 2,
    PNGMILL_EREAD = 3,             /* the read function failed */
    PNGMILL_EWRITE = 4,            /* the write function failed */
    PNGMILL_ENOTPNG = 5,           /* no PNG signature */
    PNGMILL_EEND = 6,              /* the stream ends before IEND */
    PNGMILL_ECRC = 7,              /* a chunk's CRC, or a stream that ends inside a chunk */
    PNGMILL_EIHDR_NOT_FIRST = 8,
    PNGMILL_EIHDR = 9,
    PNGMILL_ECOMPRESSION = 10,     /* IHDR's compression or filter method */
    PNGMILL_EINTERLACE = 11,
    PNGMILL_EPALETTE = 12,
    PNGMILL_ECRITICAL = 13,        /* an unknown critical chunk */
    PNGMILL_ENO_IDAT = 14,
    PNGMILL_EIDAT_NOT_CONTIGUOUS = 15,
    PNGMILL_EIDAT_DATA = 16,       /* zlib refuses the image data */
    PNGMILL_EIDAT_ENDED = 17,      /* the image data ends before the last row */
    PNGMILL_EIMAGE_LIMIT = 18,
    PNGMILL_ECHUNK_LIMIT = 19,
    PNGMILL_ECHUNK_COUNT = 20,
    PNGMILL_ETEXT_LIMIT = 21,
    PNGMILL_ECHUNK = 22,           /* an ancillary chunk that cannot be, when decoding strictly */
    PNGMILL_EDEFLATE = 23,
    PNGMILL_ESTATE = 24,           /* a call out of order */
    PNGMILL_ENOT_FOUND = 25        /* the chunk asked for is not in the file */
};

enum pngmill_format {
    PNGMILL_FORMAT_FILE = 0,   /* the file's own samples: packed, 16-bit big-endian, palette indices */
    PNGMILL_FORMAT_RGBA8 = 1,
    PNGMILL_FORMAT_RGB8 = 2,
    PNGMILL_FORMAT_BGRA8 = 3,
    PNGMILL_FORMAT_G8 = 4,
    PNGMILL_FORMAT_GA8 = 5,
    PNGMILL_FORMAT_RGBA16 = 6  /* 16 bits a sample in the machine's byte order */
};

enum pngmill_decode_flags {
    PNGMILL_DECODE_GAMMA = 1,    /* apply the file's gAMA for a display of gamma 2.2 */
    PNGMILL_DECODE_PARTIAL = 2,  /* keep the rows of image data that ends early; see pngmill_complete */
    PNGMILL_DECODE_STRICT = 4    /* refuse ancillary chunks that cannot be */
};

enum pngmill_color_type {
    PNGMILL_COLOR_GREY = 0,
    PNGMILL_COLOR_RGB = 2,
    PNGMILL_COLOR_PALETTE = 3,
    PNGMILL_COLOR_GREY_ALPHA = 4,
    PNGMILL_COLOR_RGBA = 6
};

typedef struct pngmill_header {
    uint32_t width;
    uint32_t height;
    uint8_t bit_depth;
    uint8_t color_type;
    uint8_t compression;
    uint8_t filter;
    uint8_t interlace;
} pngmill_header;

typedef struct pngmill_limits {
    uint32_t max_width;
    uint32_t max_height;
    uint64_t max_image_bytes;
    uint32_t max_chunk_bytes;
    uint32_t max_chunks;
    uint64_t max_metadata_bytes;
} pngmill_limits;

/* Returns the bytes put in buffer, up to count; 0 only at the end; (size_t)-1 on a failure. */
typedef size_t (*pngmill_read_fn)(void *user, void *buffer, size_t count);
/* Returns 0 once all of data is taken, anything else on a failure. */
typedef int (*pngmill_write_fn)(void *user, const void *data, size_t size);

typedef struct pngmill_decoder pngmill_decoder;
typedef struct pngmill_encoder pngmill_encoder;

PNGMILL_API const char *pngmill_version(void);
PNGMILL_API const char *pngmill_strerror(int error);

/* --- decoding --- */

PNGMILL_API pngmill_decoder *pngmill_decoder_new(void);
PNGMILL_API void pngmill_decoder_free(pngmill_decoder *decoder);
/* The file in memory, which must outlive the decoding; or a read function. */
PNGMILL_API int pngmill_set_buffer(pngmill_decoder *decoder, const void *png, size_t size);
PNGMILL_API int pngmill_set_reader(pngmill_decoder *decoder, pngmill_read_fn read, void *user);
PNGMILL_API void pngmill_default_limits(pngmill_limits *limits);
PNGMILL_API int pngmill_set_limits(pngmill_decoder *decoder, const pngmill_limits *limits);
/* Threads for files with restart markers (mARK); 0: the CPUs the process may use. */
PNGMILL_API int pngmill_set_threads(pngmill_decoder *decoder, unsigned threads);

/* Reads up to the image data, the first time. */
PNGMILL_API int pngmill_get_header(pngmill_decoder *decoder, pngmill_header *header);
PNGMILL_API int pngmill_decoded_size(pngmill_decoder *decoder, int format, size_t *size);
/* Decodes into out (size bytes), row y at out + y * stride; stride 0: the row's own bytes. */
PNGMILL_API int pngmill_decode(pngmill_decoder *decoder, int format, int flags, void *out, size_t size, size_t stride);
/* 1 when every row arrived, 0 where PNGMILL_DECODE_PARTIAL kept a part. */
PNGMILL_API int pngmill_complete(const pngmill_decoder *decoder);
/* Where the last error was met: the chunk type ("" outside one, 5 bytes with
   the terminating zero) and the byte offset in the stream. */
PNGMILL_API int pngmill_error_place(const pngmill_decoder *decoder, char chunk[5], uint64_t *offset);

/* Metadata, once the header is read (and the chunks after the image once it
   is decoded). PNGMILL_ENOT_FOUND where the file has no such chunk. */
PNGMILL_API int pngmill_get_palette(pngmill_decoder *decoder, uint8_t rgb[256 * 3], uint32_t *entries);
/* Palette images: alpha[0..*count); grey and RGB images: the transparent
   sample(s) in grey_or_rgb[0] or [0..3). */
PNGMILL_API int pngmill_get_transparency(pngmill_decoder *decoder, uint8_t alpha[256], uint32_t *count,
                                         uint16_t grey_or_rgb[3]);
PNGMILL_API int pngmill_get_gamma(pngmill_decoder *decoder, uint32_t *gamma);
PNGMILL_API int pngmill_get_physical(pngmill_decoder *decoder, uint32_t *x, uint32_t *y, uint8_t *unit);
PNGMILL_API int pngmill_get_time(pngmill_decoder *decoder, uint16_t *year, uint8_t *month, uint8_t *day, uint8_t *hour,
                                 uint8_t *minute, uint8_t *second);
PNGMILL_API int pngmill_get_text_count(pngmill_decoder *decoder, uint32_t *count);
/* kind: 0 tEXt, 1 zTXt, 2 iTXt. The pointers stay good until the decoder is freed. */
PNGMILL_API int pngmill_get_text(pngmill_decoder *decoder, uint32_t index, const char **keyword, const char **text,
                                 size_t *text_size, int *kind);
PNGMILL_API int pngmill_get_chunk_count(pngmill_decoder *decoder, uint32_t *count);
PNGMILL_API int pngmill_get_chunk(pngmill_decoder *decoder, uint32_t index, char type[5], const uint8_t **data,
                                  size_t *size);

/* --- encoding --- */

enum pngmill_encode_mode { PNGMILL_ENCODE_FAST = 0, PNGMILL_ENCODE_DEFAULT = 1, PNGMILL_ENCODE_SMALL = 2 };
enum pngmill_filter {
    PNGMILL_FILTER_NONE = 0,
    PNGMILL_FILTER_SUB = 1,
    PNGMILL_FILTER_UP = 2,
    PNGMILL_FILTER_AVERAGE = 3,
    PNGMILL_FILTER_PAETH = 4,
    PNGMILL_FILTER_ADAPTIVE = 5,
    PNGMILL_FILTER_MODE = -1  /* the mode's choice */
};

PNGMILL_API pngmill_encoder *pngmill_encoder_new(void);
PNGMILL_API void pngmill_encoder_free(pngmill_encoder *encoder);
PNGMILL_API int pngmill_set_encode_mode(pngmill_encoder *encoder, int mode);
/* zlib level 0-9, or -1 for the mode's own deflate. */
PNGMILL_API int pngmill_set_level(pngmill_encoder *encoder, int level);
PNGMILL_API int pngmill_set_filter(pngmill_encoder *encoder, int filter);
PNGMILL_API int pngmill_set_interlace(pngmill_encoder *encoder, int interlace);
PNGMILL_API int pngmill_set_encode_threads(pngmill_encoder *encoder, unsigned threads);
/* For PNGMILL_FORMAT_FILE: the colour type and bit depth the rows hold. */
PNGMILL_API int pngmill_set_file_format(pngmill_encoder *encoder, int color_type, int bit_depth);
PNGMILL_API int pngmill_set_palette(pngmill_encoder *encoder, const uint8_t *rgb, uint32_t entries);
PNGMILL_API int pngmill_set_gamma(pngmill_encoder *encoder, uint32_t gamma);
PNGMILL_API int pngmill_set_physical(pngmill_encoder *encoder, uint32_t x, uint32_t y, uint8_t unit);
PNGMILL_API int pngmill_add_text(pngmill_encoder *encoder, const char *keyword, const char *text, int kind);
/* Every chunk a decoder read (the header's aside), to be written back. */
PNGMILL_API int pngmill_copy_metadata(pngmill_encoder *encoder, pngmill_decoder *decoder);
PNGMILL_API int pngmill_encode(pngmill_encoder *encoder, const void *pixels, uint32_t width, uint32_t height,
                               size_t stride, int format, pngmill_write_fn write, void *user);
/* The file in memory from malloc: free it with pngmill_free. */
PNGMILL_API int pngmill_encode_to_memory(pngmill_encoder *encoder, const void *pixels, uint32_t width, uint32_t height,
                                         size_t stride, int format, void **png, size_t *size);
PNGMILL_API void pngmill_free(void *memory);

#ifdef __cplusplus
}
#endif

#endif
