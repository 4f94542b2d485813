/* The C interface: decodes a PNG file to 8-bit RGBA under limits of our own,
 * inverts the colours and writes the picture as a new PNG file.
 *     invert in.png out.png */
#include <stdio.h>
#include <stdlib.h>

#include <pngmill/pngmill.h>

/* A short count is passed on as it is, and 0 without an error means the end of the file. Bytes
   read before an error are still delivered; (size_t)-1 is returned only when a call got none. */
static size_t read_file(void *file, void *buffer, size_t count)
{
    size_t got = fread(buffer, 1, count, file);
    return got == 0 && ferror(file) ? (size_t)-1 : got;
}

/* Returns 0 when everything was written and 1 on a short write. */
static int write_file(void *file, const void *data, size_t size)
{
    return fwrite(data, 1, size, file) != size;
}

int main(int argc, char **argv)
{
    pngmill_decoder *decoder = pngmill_decoder_new();
    pngmill_encoder *encoder = pngmill_encoder_new();
    pngmill_limits limits;
    pngmill_header header;
    unsigned char *rgba = NULL;
    size_t size = 0, i;
    FILE *in, *out;
    int error;

    if (argc != 3) return fprintf(stderr, "usage: invert IN.png OUT.png\n"), 2;
    if (!(in = fopen(argv[1], "rb")) || !(out = fopen(argv[2], "wb"))) return perror("invert"), 1;

    /* Fills in every default first, so that only the two dimensions differ from them. */
    pngmill_default_limits(&limits);
    limits.max_width = limits.max_height = 8192;
    error = pngmill_set_limits(decoder, &limits);
    /* From here each step runs only while error is 0, so the first failure is the one reported. */
    if (!error) error = pngmill_set_reader(decoder, read_file, in);
    if (!error) error = pngmill_get_header(decoder, &header);
    if (!error) error = pngmill_decoded_size(decoder, PNGMILL_FORMAT_RGBA8, &size);
    if (!error && !(rgba = malloc(size))) error = PNGMILL_ENOMEM;
    if (!error) error = pngmill_decode(decoder, PNGMILL_FORMAT_RGBA8, 0, rgba, size, 0);
    if (error) {
        char chunk[5];
        uint64_t offset;
        pngmill_error_place(decoder, chunk, &offset);
        fprintf(stderr, "%s: %s (chunk \"%s\", byte %llu)\n", argv[1], pngmill_strerror(error), chunk,
                (unsigned long long)offset);
    } else {
        for (i = 0; i < size; i++) {
            /* Every fourth byte is alpha and is kept: 10, 200, 0, 128 becomes 245, 55, 255, 128. */
            if (i % 4 != 3) rgba[i] = (unsigned char)(255 - rgba[i]);
        }
        error = pngmill_encode(encoder, rgba, header.width, header.height, 0, PNGMILL_FORMAT_RGBA8, write_file, out);
        if (error) fprintf(stderr, "%s: %s\n", argv[2], pngmill_strerror(error));
    }
    /* After an early failure rgba is still NULL, which free accepts. */
    free(rgba);
    pngmill_encoder_free(encoder);
    pngmill_decoder_free(decoder);
    fclose(in);
    /* Buffered output may fail only at this fclose, so its result counts too, but it does not
       replace an earlier error. */
    if (fclose(out) != 0 && !error) error = PNGMILL_EWRITE, perror(argv[2]);
    if (!error) printf("%u x %u, inverted\n", (unsigned)header.width, (unsigned)header.height);
    return error ? 1 : 0;
}
