// The cost of one chart picture without HTTP: the whole DrawChart (QR
// encoding, drawing, PNG writing) for the typical and the largest request,
// the median of many runs, so the service's CPU time per request can be set
// against it.
//
//   chart-bench [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chart/chart_image.h"
#include "chart/chart_request.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    chart::ChartRequest request;
};

double MedianMicroseconds(const chart::ChartRequest& request, int rounds, std::size_t& bytes)
{
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        const chart::ChartImage image = chart::DrawChart(request);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        bytes = image.png.size();
        if (image.png.empty()) {
            std::fprintf(stderr, "chart-bench: %s\n", image.error.c_str());
            std::exit(1);
        }
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 2000;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));

    // What the window sends for a web address at 400 x 400, and the most a
    // symbol holds (2953 bytes, version 40) at the largest size.
    chart::ChartRequest typical;
    typical.width = typical.height = 400;
    typical.level = chart::ErrorCorrection::M;
    typical.data = "https://example.com/search?q=qr+code&lang=bg&page=2";
    chart::ChartRequest largest;
    largest.width = largest.height = 1000;
    largest.level = chart::ErrorCorrection::L;
    for (int i = 0; i < 1476; ++i) largest.data += "\xD0\x96";
    largest.data += "!";

    std::printf("| request | median µs | PNG bytes |\n|---|---|---|\n");
    for (const Case& c : {Case{"typical 400x400 M, 51-byte URL", typical}, Case{"largest 1000x1000 L, 2953 bytes", largest}}) {
        std::size_t bytes = 0;
        const double micros = MedianMicroseconds(c.request, c.name[0] == 'l' ? std::max(1, rounds / 10) : rounds, bytes);
        std::printf("| %s | %.1f | %zu |\n", c.name, micros, bytes);
    }
    return 0;
}
