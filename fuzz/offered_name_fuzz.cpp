// The file name a peer offers: whatever it is, what is left is one bare
// name that fits the file system with the partial file's suffix, and it
// always lands in the download folder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "si/OfferedName.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view offered(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> name = qfx::ConfineOfferedName(offered);
    const std::optional<std::string> path = qfx::PathInFolder("/dl", offered);
    FUZZ_CHECK(name.has_value() == path.has_value());
    if (!name) {
        return 0;
    }
    FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
    FUZZ_CHECK(name->find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
    FUZZ_CHECK(name->size() <= qfx::kMaxOfferedNameBytes);
    FUZZ_CHECK(*path == "/dl/" + *name);
    for (int n : {2, 1000000}) {
        const std::string numbered = qfx::NumberedName(*name, n);
        FUZZ_CHECK(numbered.size() <= qfx::kMaxOfferedNameBytes);
        FUZZ_CHECK(numbered.find('/') == std::string::npos);
    }
    return 0;
}
