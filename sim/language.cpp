/*
 * Builds the game's language list and settings object in memory owned here and links them into a
 * game image, along with the code bytes and the apply function a caller would find there. The
 * constructor lays all of this out with language 1 as the default, the current and the settings
 * language. Setters then change single pieces, so a test can present a broken or unusual state.
 * When the apply function is called, it records its arguments, copies the block into the settings
 * object and switches the current language.
 */
#include "sim/language.h"

#include <cstring>

namespace orvix::sim {
namespace {

// Lets the static apply function, which is handed only the settings object and a buffer, reach the
// object that records the call.
GameLanguages* g_languages = nullptr;

constexpr uint32_t kEntrySize = 192;
// Indexed by a name's position in Language::names, not in ascending order: for the first default
// entry, "american" goes to 48 and "English" to 40.
constexpr uint32_t kNameOffsets[6] = {48, 40, 64, 72, 56, 120};
constexpr uint32_t kEditionsOffset = 184;
constexpr uint32_t kBufferLanguage = 1060;

// The measured build's bytes at each code site.
const std::vector<uint8_t> kCode[GameLanguages::kCodeSites] = {
    {0x48, 0x8D, 0x81, 0x48, 0x08, 0x00, 0x00, 0xC3},
    {0xE9, 0xFB, 0x23, 0x00, 0x00},
    {0xFF, 0x50, 0x48, 0x8B, 0x90, 0x24, 0x04, 0x00, 0x00, 0x85, 0xD2},
    {0x0F, 0xB6, 0x8C, 0x0E, 0xB8, 0x00, 0x00, 0x00, 0x0F, 0xA3, 0xC1},
    {0x8B, 0x05, 0x07, 0xF1, 0x21, 0x05},
    {0x39, 0x0D, 0x29, 0x16, 0xFA, 0x04},
};

}  // namespace

GameLanguages::GameLanguages(GameImage& game) : game_(game) {
    g_languages = this;
    // The bytes go in before the stub below, and kCode must keep the order of kCodeOffsets, as one
    // index serves both.
    for (int i = 0; i < kCodeSites; ++i) game.put_bytes(kCodeOffsets[i], kCode[i].data(), kCode[i].size());
    // The apply site is a relative jump into the function's body.
    game.place_stub(kApplyBody, reinterpret_cast<const void*>(&game_apply));
    // The settings object's type: its apply and data-block functions.
    game.put<uint64_t>(kSettingsType + 64, game.base() + kApply);
    game.put<uint64_t>(kSettingsType + 72, game.base() + kData);
    // The object's first word leads to the type, whose entries at 64 and 72 lead to the two
    // functions, so a call made through the object ends up in the image's code.
    set_type(game.base() + kSettingsType);
    set_settings_pointer(reinterpret_cast<uint64_t>(settings()));
    // The image holds the holder's address and the holder's second element holds the object's, so
    // a reader follows two pointers; set_settings_pointer changes only the second.
    game.put<uint64_t>(kSettingsHolder, reinterpret_cast<uint64_t>(holder_.data()));
    // A block the game filled: every byte something of its own.
    for (uint32_t i = 0; i < kBlockSize; ++i) settings()[kBlock + i] = static_cast<uint8_t>(i * 7 + 3);
    set_list(default_list());
    set_default(1);
    set_current(1);
    // Set after the block is filled, so that the pattern cannot overwrite the language.
    set_settings_language(1);
}

GameLanguages::~GameLanguages() {
    if (g_languages == this) g_languages = nullptr;
}

std::vector<GameLanguages::Language> GameLanguages::default_list() {
    return {
        {1, {"american", "English", "en-US", "en", "AMERICAN", "american.dat"}, 0x01},
        {2, {"french", "French", "fr-FR", "fr", "FRENCH", "french.dat"}, 0x01},
        {3, {"german", "German", "de-DE", "de", "GERMAN", "german.dat"}, 0x01},
        {4, {"japanese", "Japanese", "ja-JP", "ja", "JAPANESE", "japanese.dat"}, 0x02},
    };
}

void GameLanguages::set_list(const std::vector<Language>& list) {
    // The entries, then the names packed one after another as a string table
    // is, each starting at an odd address: nothing makes a game's strings
    // 8-byte aligned.
    size_t entry_words = list.size() * kEntrySize / 8;
    // Each name is allowed its NUL and one byte of padding, and the starting 1 covers the step to
    // the first odd address, so the names always fit. An empty list still gets one word, and so a
    // real address.
    size_t name_bytes = 1;
    for (const Language& lang : list)
        for (const std::string& name : lang.names) name_bytes += name.size() + 2;
    list_memory_.assign(entry_words + name_bytes / 8 + 1, 0);
    auto* bytes = reinterpret_cast<uint8_t*>(list_memory_.data());
    // With four entries the names start at 4 * 192 + 1 = 769. "american" and its NUL end at 778,
    // which is even, so "English" starts at 779; it ends at 787, already odd, and no byte is
    // skipped.
    size_t next_name = entry_words * 8 + 1;
    for (size_t i = 0; i < list.size(); ++i) {
        uint8_t* entry = bytes + i * kEntrySize;
        std::memcpy(entry, &list[i].id, 4);
        for (int n = 0; n < 6; ++n) {
            const std::string& text = list[i].names[n];
            char* name = reinterpret_cast<char*>(bytes + next_name);
            std::memcpy(name, text.c_str(), text.size() + 1);
            next_name += text.size() + 1;
            if (next_name % 2 == 0) ++next_name;
            uint64_t pointer = reinterpret_cast<uint64_t>(name);
            std::memcpy(entry + kNameOffsets[n], &pointer, 8);
        }
        entry[kEditionsOffset] = list[i].editions;
    }
    set_count(static_cast<uint32_t>(list.size()));
    // Assigning the list may move its memory, so the image gets the new address each time, and
    // name pointers taken from an earlier list must not be used.
    set_entries_pointer(reinterpret_cast<uint64_t>(list_memory_.data()));
}

uint64_t GameLanguages::name_pointer(size_t entry, int name) const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(list_memory_.data());
    uint64_t pointer;
    // Reads the list memory directly, whatever entries pointer or count the image was given; entry
    // must be within the last list set and name from 0 to 5.
    std::memcpy(&pointer, bytes + entry * kEntrySize + kNameOffsets[name], 8);
    return pointer;
}

void GameLanguages::set_name_pointer(size_t entry, int name, uint64_t pointer) {
    auto* bytes = reinterpret_cast<uint8_t*>(list_memory_.data());
    std::memcpy(bytes + entry * kEntrySize + kNameOffsets[name], &pointer, 8);
}

// Changes only the number the image reports; the entries stay as they are, so the two can be made
// to disagree.
void GameLanguages::set_count(uint32_t count) { game_.put<uint32_t>(kListCount, count); }
void GameLanguages::set_entries_pointer(uint64_t pointer) { game_.put<uint64_t>(kListEntries, pointer); }

void GameLanguages::set_current(uint32_t id) { game_.put<uint32_t>(kCurrentId, id); }
uint32_t GameLanguages::current() const { return game_.get<uint32_t>(kCurrentId); }
void GameLanguages::set_default(uint32_t id) { game_.put<uint32_t>(kDefaultId, id); }

uint32_t GameLanguages::settings_language() const {
    uint32_t id;
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(settings_words_.data()) + kSettingsLanguage, 4);
    return id;
}
void GameLanguages::set_settings_language(uint32_t id) { std::memcpy(settings() + kSettingsLanguage, &id, 4); }
void GameLanguages::set_busy(int which, bool busy) { settings()[kBusy[which]] = busy ? 1 : 0; }
void GameLanguages::set_settings_pointer(uint64_t pointer) { holder_[1] = pointer; }
void GameLanguages::set_type(uint64_t word) { std::memcpy(settings(), &word, 8); }

void GameLanguages::break_code(int site) {
    uint8_t b = game_.get<uint8_t>(kCodeOffsets[site] + 1);
    // Flipping one bit guarantees a byte that differs, such as 0x8D becoming 0xCD at site 0; a
    // second call for the same site restores it.
    game_.put<uint8_t>(kCodeOffsets[site] + 1, static_cast<uint8_t>(b ^ 0x40));
}

void GameLanguages::game_apply(void* self, const uint8_t* buffer) {
    GameLanguages& g = *g_languages;
    ++g.applies_;
    g.last_self_ = self;
    // The whole buffer is copied because the caller's may be gone by the time a test looks; it
    // must have kBufferSize readable bytes.
    g.last_buffer_.assign(buffer, buffer + kBufferSize);
    // The game takes the whole block and runs in its language from then on.
    auto* settings = static_cast<uint8_t*>(self);
    // Writes through the pointer it was handed, not through settings(), so self must be a full
    // settings object.
    std::memcpy(settings + kBlock, buffer, kBlockSize);
    uint32_t id;
    // The id is taken from the buffer as it is, with no check that the list has such a language.
    std::memcpy(&id, buffer + kBufferLanguage, 4);
    g.set_current(id);
}

}  // namespace orvix::sim
