// Any bytes read as a translation file. The reader never fails badly; the
// first line of a key decides its look-up (a value that isn't a string there
// means not found, later lines are not searched); a value read from UTF-8
// is UTF-8; and, with the file standing in for the English one, translating
// a key gives its text or the key itself.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "rt/fatal.h"
#include "rt/utf.h"
#include "runtime/ui/i18n.h"
#include "sim/world.h"

using namespace orvix;
namespace i18n = orvix::runtime::i18n;

namespace {

bool same(const std::optional<Text>& a, const std::optional<Text>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::World world;
    host::set_active_link(&ORVIX_LINK);
    world.host().clear_records();
    std::string_view file(reinterpret_cast<const char*>(data), size);

    // Each key's first line, as the reader walks the file.
    std::map<std::string, std::optional<Text>> first;
    i18n::FileEntries entries(file);
    while (entries.next()) {
        Text key = entries.full_key();
        ORVIX_VERIFY(entries.matches(key.view()));
        std::optional<Text> value = i18n::read_value(entries.raw_value());
        if (value && utf::valid_utf8(entries.raw_value())) ORVIX_VERIFY(utf::valid_utf8(value->view()));
        first.try_emplace(std::string(key.view()), std::move(value));
    }

    // Every look-up walks the file from its start, so a sample of the keys
    // is asked for, spread over the file, not each of them.
    const embedded::File files[] = {{"en.txt", data, size}};
    i18n::set_files_for_tests(files);
    usize step = first.size() / 8 + 1;
    usize i = 0;
    for (const auto& [key, value] : first) {
        if (i++ % step != 0) continue;
        ORVIX_VERIFY(same(i18n::look_up(file, key), value));
        Text shown = i18n::translate(key);
        ORVIX_VERIFY(value ? shown == *value : shown.view() == key);
    }
    // Keys of the real files that this one may or may not hold.
    for (std::string_view key : {"menu.search", "error.io", "pad.picker_title"}) {
        auto found = first.find(std::string(key));
        std::optional<Text> want = found == first.end() ? std::nullopt : found->second;
        ORVIX_VERIFY(same(i18n::look_up(file, key), want));
    }
    // The stand-in lives no longer than this input.
    i18n::set_files_for_tests({});
    return 0;
}
