/* pngmill: which declarations the shared library exports. The library is
 * built with every symbol hidden but those marked PNGMILL_API, so that its
 * internals (and the zlib and ISA-L it links) are no part of its interface. */
#ifndef PNGMILL_EXPORT_H
#define PNGMILL_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#define PNGMILL_API
#define PNGMILL_LOCAL
#else
#define PNGMILL_API __attribute__((visibility("default")))
#define PNGMILL_LOCAL __attribute__((visibility("hidden")))
#endif

#endif
