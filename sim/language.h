// The game's languages: its list of 192-byte language entries, the current
// and default language ids, the settings object with its type, functions,
// busy bytes and data block, the settings-apply function, and the code the
// runtime compares before it switches the game's language.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rt/types.h"
#include "sim/game.h"

namespace orvix::sim {

class GameLanguages {
public:
    // Offsets of the measured build.
    static constexpr uint32_t kListCount = 0x7453E00;
    static constexpr uint32_t kListEntries = 0x7453E08;
    static constexpr uint32_t kCurrentId = 0x71B8C70;
    static constexpr uint32_t kDefaultId = 0x8659ED8;
    static constexpr uint32_t kSettingsHolder = 0xAAD3CE0;
    static constexpr uint32_t kSettingsType = 0x6194CC0;
    static constexpr uint32_t kApply = 0x22427F0;
    static constexpr uint32_t kData = 0x5073A10;
    // Where the apply function's jump lands.
    static constexpr uint32_t kApplyBody = 0x2244BF0;

    // Inside the settings object.
    static constexpr uint32_t kSettingsLanguage = 3180;
    static constexpr uint32_t kBusy[2] = {9352, 9355};
    static constexpr uint32_t kBlock = 2120;
    static constexpr uint32_t kBlockSize = 1784;
    static constexpr uint32_t kBufferSize = 1792;
    static constexpr uint32_t kSettingsSize = 9360;

    // The six code sequences, in the order the runtime compares them.
    static constexpr int kCodeSites = 6;
    static constexpr uint32_t kCodeOffsets[kCodeSites] = {0x5073A10, 0x22427F0, 0x5B03783,
                                                           0x2234D82, 0x2234CF3, 0x2217641};

    // One language as the game lists it. `names` are those at entry offsets
    // 48, 40, 64, 72, 56 and 120: an internal name, the display name, a
    // locale code, a short code and two more the runtime doesn't match.
    struct Language {
        uint32_t id;
        std::string names[6];
        uint8_t editions;
    };

    // A game with four languages (ids 1 to 4, "american" the default and
    // current one; "japanese" only in another edition), its settings free.
    explicit GameLanguages(GameImage& game);
    ~GameLanguages();
    GameLanguages(const GameLanguages&) = delete;
    GameLanguages& operator=(const GameLanguages&) = delete;

    static std::vector<Language> default_list();
    // Lays out a new list; the count cell says how many entries it has.
    void set_list(const std::vector<Language>& list);
    // The `name`-th name pointer (in the order of `Language::names`) of the
    // `entry`-th entry of the list laid out last, and that pointer replaced.
    uint64_t name_pointer(size_t entry, int name) const;
    void set_name_pointer(size_t entry, int name, uint64_t pointer);
    // What the count and entries cells hold, whatever the list.
    void set_count(uint32_t count);
    void set_entries_pointer(uint64_t pointer);

    void set_current(uint32_t id);
    uint32_t current() const;
    void set_default(uint32_t id);

    uint8_t* settings() { return reinterpret_cast<uint8_t*>(settings_words_.data()); }
    uint32_t settings_language() const;
    void set_settings_language(uint32_t id);
    void set_busy(int which, bool busy);
    // The holder's pointer to the settings object.
    void set_settings_pointer(uint64_t pointer);
    // The settings object's first word.
    void set_type(uint64_t word);

    // Changes one byte of the `site`-th code sequence.
    void break_code(int site);

    // What the apply function was given.
    int applies() const { return applies_; }
    const void* last_self() const { return last_self_; }
    const std::vector<uint8_t>& last_buffer() const { return last_buffer_; }

    static ORVIX_WINAPI void game_apply(void* self, const uint8_t* buffer);

private:
    GameImage& game_;
    std::vector<uint64_t> list_memory_;
    std::vector<uint64_t> holder_ = std::vector<uint64_t>(4);
    std::vector<uint64_t> settings_words_ = std::vector<uint64_t>(kSettingsSize / 8);
    int applies_ = 0;
    const void* last_self_ = nullptr;
    std::vector<uint8_t> last_buffer_;
};

}  // namespace orvix::sim
