// Parse and serialise speed of a typical in-band data stanza (4 KiB of file
// data as base64), the work done for every block received or sent.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "util/Base64.h"
#include "util/Xml.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string DataStanza() {
    // Fixed seed, so the stanza is the same on every run; 4096 bytes become 5464 Base64
    // characters.
    std::mt19937 random(7);
    std::string block(4096, '\0');
    for (char& c : block) {
        c = static_cast<char>(random());
    }
    return R"(<message to="b@localhost/r" from="a@localhost/r" id="X">)"
           R"(<data xmlns="http://jabber.org/protocol/ibb" sid="s1" seq="7">)" +
           qfx::Base64Encode(block) + "</data></message>";
}

template <typename Step>
void Measure(const char* what, std::size_t bytesPerStep, Step step) {
    constexpr auto kDuration = std::chrono::seconds(2);
    long steps = 0;
    const auto begin = Clock::now();
    auto elapsed = Clock::duration{};
    // Runs in batches of 256 and reads the clock once per batch, for at least two seconds; the
    // rates use the measured elapsed time, which includes the last batch's overshoot.
    while (elapsed < kDuration) {
        for (int i = 0; i < 256; ++i) {
            step();
        }
        steps += 256;
        elapsed = Clock::now() - begin;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // MB/s counts stanza text bytes, not the file data inside them.
    std::printf("%-22s %10.0f stanzas/s %8.1f MB/s\n", what, steps / seconds,
                steps * static_cast<double>(bytesPerStep) / seconds / 1e6);
}

}  // namespace

int main() {
    const std::string text = DataStanza();
    std::printf("data stanza: %zu bytes\n", text.size());

    qfx::XmlDocument doc;
    std::string out;
    // Each step adds to sink, which is printed at the end, so the work's results are used.
    std::size_t sink = 0;
    Measure("parse", text.size(), [&] {
        if (doc.Load(text)) {
            std::abort();
        }
        sink += doc.Root().Child("data", "http://jabber.org/protocol/ibb").Text().size();
    });
    // Serialises the document left by the last parse step.
    Measure("serialise", text.size(), [&] {
        out.clear();
        doc.Root().SerializeTo(out);
        sink += out.size();
    });
    Measure("parse + serialise", text.size(), [&] {
        if (doc.Load(text)) {
            std::abort();
        }
        out.clear();
        doc.Root().SerializeTo(out);
        sink += out.size();
    });
    // out holds the final parse-and-serialise result; a stanza that does not come back byte for
    // byte fails the run.
    if (out != text) {
        std::printf("round trip changed the stanza\n");
        return 1;
    }
    std::printf("(checksum %zu)\n", sink);
    return 0;
}
