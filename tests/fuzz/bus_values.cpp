// Any bytes decoded as the values another mod sends: the decoder accepts
// exactly what a plain reading of the layout accepts (known tags, data that
// fits, texts that are UTF-8) and refuses the rest whole; what it accepts
// encodes back to the same bytes, a boolean's byte read as 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "rt/bus_values.h"
#include "rt/fatal.h"
#include "sim/world.h"
#include "tests/fuzz/utf8.h"

using namespace orvix;

namespace {

// The bytes as the layout reads them, with every boolean's byte made 0 or
// 1; nothing when any value is not one.
std::optional<std::vector<uint8_t>> canonical(const uint8_t* data, size_t size, size_t& values) {
    std::vector<uint8_t> out;
    size_t at = 0;
    values = 0;
    while (at < size) {
        uint8_t tag = data[at++];
        size_t need;
        switch (tag) {
            case 1:
            case 2: need = 8; break;
            case 3: need = 1; break;
            case 4:
                if (size - at < 2) return std::nullopt;
                need = 2 + (data[at] | size_t{data[at + 1]} << 8);
                break;
            case 5: need = 12; break;
            default: return std::nullopt;
        }
        if (size - at < need) return std::nullopt;
        if (tag == 4 && !fuzz::utf8(data + at + 2, need - 2)) return std::nullopt;
        out.push_back(tag);
        if (tag == 3) {
            out.push_back(data[at] != 0 ? 1 : 0);
        } else {
            out.insert(out.end(), data + at, data + at + need);
        }
        at += need;
        ++values;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);
    world.host().clear_records();

    size_t expected_values = 0;
    std::optional<std::vector<uint8_t>> expected = canonical(data, size, expected_values);
    std::optional<Vec<bus::Value>> values = bus::decode(std::span<const u8>(data, size));
    ORVIX_VERIFY(values.has_value() == expected.has_value());
    if (!values) return 0;
    ORVIX_VERIFY(values->size() == expected_values);

    Vec<u8> again;
    bus::encode(again, values->span());
    ORVIX_VERIFY(again.size() == expected->size());
    ORVIX_VERIFY(again.size() == 0 || std::memcmp(again.data(), expected->data(), again.size()) == 0);

    std::optional<Vec<bus::Value>> back = bus::decode(again.span());
    ORVIX_VERIFY(back.has_value() && back->size() == values->size());
    for (usize i = 0; i < values->size(); ++i) ORVIX_VERIFY((*back)[i] == (*values)[i]);
    return 0;
}
