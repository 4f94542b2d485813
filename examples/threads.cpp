// Decodes the files named on the command line at once, one thread each: a
// Decoder belongs to one thread at a time, and decoders on different
// threads share nothing.
//     threads a.png b.png c.png
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pngmill/pngmill.hpp>

int main(int argc, char** argv)
{
    std::vector<std::string> results(static_cast<std::size_t>(argc > 1 ? argc - 1 : 0));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i, name = argv[i + 1]] {
            std::ifstream file(name, std::ios::binary);
            if (!file) {
                results[i] = "cannot be read";
                return;
            }
            try {
                pngmill::Decoder decoder(file);
                const pngmill::Image image = decoder.Decode();
                results[i] = std::to_string(image.Width()) + " x " + std::to_string(image.Height());
            } catch (const pngmill::Error& error) {
                results[i] = error.what();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < results.size(); ++i) std::printf("%s: %s\n", argv[i + 1], results[i].c_str());
}
