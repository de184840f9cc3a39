#include "runtime/ui/i18n.h"

#include "rt/ascii.h"
#include "rt/command.h"
#include "rt/error.h"
#include "rt/log.h"
#include "rt/utf.h"

namespace orvix::runtime::i18n {
namespace {

constexpr std::string_view kFileSuffix = ".txt";
constexpr usize kLanguageValueLimit = 32;

// Set once by start-up, read by every translation.
constinit usize g_menu_language = kEnglish;

#if ORVIX_NATIVE
constinit std::span<const embedded::File> g_test_files{};
constinit bool g_test_files_set = false;
#endif

std::span<const embedded::File> translation_files() {
#if ORVIX_NATIVE
    if (g_test_files_set) return g_test_files;
#endif
    return embedded::translations::files();
}

// --- Translation files -------------------------------------------------------

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

u32 hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<u32>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<u32>(c - 'a' + 10);
    return static_cast<u32>(c - 'A' + 10);
}

// The body of a double-quoted value, `raw` starting after the opening quote.
std::optional<Text> read_basic(std::string_view raw) {
    Text out;
    usize i = 0;
    while (i < raw.size()) {
        char c = raw[i];
        if (c == '"') return out;  // whatever follows on the line is ignored
        if (c != '\\' || i + 1 >= raw.size()) {
            out.push(c);
            ++i;
            continue;
        }
        char e = raw[i + 1];
        switch (e) {
            case '"': out.push('"'); i += 2; continue;
            case '\\': out.push('\\'); i += 2; continue;
            case 'n': out.push('\n'); i += 2; continue;
            case 't': out.push('\t'); i += 2; continue;
            default: break;
        }
        usize digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
        bool hex = digits != 0 && i + 2 + digits <= raw.size();
        for (usize d = 0; hex && d < digits; ++d) hex = is_hex(raw[i + 2 + d]);
        if (!hex) {
            // Any other sequence stays as written; the character after the
            // backslash is read again on its own (a quote still ends the text).
            out.push('\\');
            ++i;
            continue;
        }
        u32 cp = 0;
        for (usize d = 0; d < digits; ++d) cp = cp * 16 + hex_value(raw[i + 2 + d]);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        utf::append_utf8(out, cp);
        i += 2 + digits;
    }
    return std::nullopt;  // no closing quote
}

// --- Choosing the language -----------------------------------------------------

// What a language value names when it is not a code itself: the primary
// part and up to two further parts of "xx-Yyyy-ZZ".
std::string_view mapped_code(std::string_view tag) {
    std::string_view parts[3];
    usize count = 0;
    while (count < 3) {
        usize dash = tag.find('-');
        parts[count++] = tag.substr(0, dash);
        if (dash == std::string_view::npos) break;
        tag.remove_prefix(dash + 1);
    }
    std::string_view primary = parts[0];
    auto further = [&](std::string_view what) {
        for (usize i = 1; i < count; ++i)
            if (ascii::iequal(parts[i], what)) return true;
        return false;
    };
    if (ascii::iequal(primary, "zh")) {
        if (further("Hant")) return "zh-TW";
        if ((further("TW") || further("HK") || further("MO")) && !further("Hans")) return "zh-TW";
        return "zh-CN";
    }
    if (ascii::iequal(primary, "pt")) return "pt-BR";
    if (ascii::iequal(primary, "iw")) return "he";
    if (ascii::iequal(primary, "in")) return "id";
    if (ascii::iequal(primary, "no") || ascii::iequal(primary, "nn")) return "nb";
    return primary;
}

Text translate_for_error(std::string_view key) { return translate(key); }

// --- The game's own language ---------------------------------------------------

// Where the game keeps its languages and settings, as offsets from its image
// base in the measured build.
struct GameLanguageOffsets {
    u32 list_count;          // u32
    u32 list_entries;        // pointer to the 192-byte entries
    u32 current_id;          // u32, 0 while the game hasn't picked one
    u32 default_id;          // u32, what 0 stands for
    u32 settings_holder;     // pointer to the holder of the settings object
    u32 settings_type;       // the settings object's type identity (its first word)
    u32 settings_apply;      // function: apply(settings object, buffer)
    u32 settings_data;       // function: the settings object's data block
};
constexpr GameLanguageOffsets kGame{
    .list_count = 0x7453E00,
    .list_entries = 0x7453E08,
    .current_id = 0x71B8C70,
    .default_id = 0x8659ED8,
    .settings_holder = 0xAAD3CE0,
    .settings_type = 0x6194CC0,
    .settings_apply = 0x22427F0,
    .settings_data = 0x5073A10,
};

// Inside the game's records.
struct GameLanguageLayout {
    u32 holder_settings;      // the holder's pointer to the settings object
    u32 type_apply;           // the type's apply function
    u32 type_data;            // the type's data-block function
    u32 settings_language;    // u32 language id in the settings object
    u32 settings_busy[2];     // bytes, set while the game works on its settings
    u32 settings_block;       // where the settings block starts
    u32 block_size;           // bytes of the block the switch copies
    u32 buffer_size;          // the zeroed buffer the copy goes into
    u32 buffer_language;      // the language id within the block
    u32 entry_size;
    u32 entry_id;             // u32
    u32 entry_names[6];       // pointers to NUL-terminated names; the first four identify it
    u32 entry_editions;       // byte of edition flags
};
constexpr GameLanguageLayout kLayout{
    .holder_settings = 8,
    .type_apply = 64,
    .type_data = 72,
    .settings_language = 3180,
    .settings_busy = {9352, 9355},
    .settings_block = 2120,
    .block_size = 1784,
    .buffer_size = 1792,
    .buffer_language = 1060,
    .entry_size = 192,
    .entry_id = 0,
    .entry_names = {48, 40, 64, 72, 56, 120},
    .entry_editions = 184,
};
static_assert(kLayout.settings_block + kLayout.buffer_language == kLayout.settings_language);

// The code the switch relies on, compared before anything of the game is
// touched: the data-block function, the apply function's jump, the game's own
// reading of the settings' language, the edition test, and its readings of
// the language count and the current language.
struct CodeCheck {
    u32 offset;
    std::string_view bytes;
};
constexpr CodeCheck kCode[] = {
    {0x5073A10, std::string_view("\x48\x8D\x81\x48\x08\x00\x00\xC3", 8)},
    {0x22427F0, std::string_view("\xE9\xFB\x23\x00\x00", 5)},
    {0x5B03783, std::string_view("\xFF\x50\x48\x8B\x90\x24\x04\x00\x00\x85\xD2", 11)},
    {0x2234D82, std::string_view("\x0F\xB6\x8C\x0E\xB8\x00\x00\x00\x0F\xA3\xC1", 11)},
    {0x2234CF3, std::string_view("\x8B\x05\x07\xF1\x21\x05", 6)},
    {0x2217641, std::string_view("\x39\x0D\x29\x16\xFA\x04", 6)},
};

constexpr u64 kAttemptSpacingMs = 500;
constexpr u32 kListAttempts = 120;
constexpr u32 kSettingsAttempts = 600;
constexpr u32 kListMaxCount = 256;
constexpr usize kNameMax = 64;
constexpr usize kNamesMatched = 4;

enum class CodeState : u8 { untried, matches, differs };

struct SwitchState {
    u64 next_ms = 0;
    u32 list_attempts = 0;
    u32 settings_attempts = 0;
    bool settled = false;
};

// Once per process: the game's code does not change under us.
constinit CodeState g_code = CodeState::untried;
constinit SwitchState g_switch{};

using ApplySettings = void ORVIX_WINAPI (*)(u64 settings, void* buffer);

struct Name {
    char bytes[kNameMax] = {};
    usize size = 0;
    std::string_view view() const { return {bytes, size}; }
};

struct GameLanguage {
    u32 id = 0;
    Name names[6];
    u8 editions = 0;
};

// Printable ASCII up to the NUL, at most 64 characters; a pointer outside the
// address range gives no name. The game packs its strings, so a name may
// start at any byte: only the range can be asked of its pointer.
Name read_name(u64 pointer) {
    Name name;
    if (!game::in_address_range(pointer)) return name;
    while (name.size < kNameMax) {
        char c = game::read<char>(pointer + name.size);
        if (c < 0x20 || c > 0x7E) break;
        name.bytes[name.size++] = c;
    }
    return name;
}

// The game's language list, when it is readable.
std::optional<Vec<GameLanguage>> read_languages() {
    u32 count = game::read<u32>(game::game_address(kGame.list_count));
    u64 entries = game::read<u64>(game::game_address(kGame.list_entries));
    if (count < 1 || count > kListMaxCount || (count & (count - 1)) != 0) return std::nullopt;
    if (!game::plausible(entries)) return std::nullopt;
    Vec<GameLanguage> out;
    out.reserve(count);
    for (u32 i = 0; i < count; ++i) {
        u64 entry = entries + static_cast<u64>(i) * kLayout.entry_size;
        GameLanguage lang;
        lang.id = game::read<u32>(entry + kLayout.entry_id);
        for (usize n = 0; n < 6; ++n) lang.names[n] = read_name(game::read<u64>(entry + kLayout.entry_names[n]));
        lang.editions = game::read<u8>(entry + kLayout.entry_editions);
        out.push(lang);
    }
    return out;
}

const GameLanguage* language_by_id(const Vec<GameLanguage>& list, u32 id) {
    for (const GameLanguage& lang : list)
        if (lang.id == id) return &lang;
    return nullptr;
}

bool code_matches() {
    if (g_code == CodeState::untried) {
        g_code = CodeState::matches;
        for (const CodeCheck& check : kCode) {
            if (__builtin_memcmp(reinterpret_cast<const void*>(game::game_address(check.offset)),
                                 check.bytes.data(), check.bytes.size()) != 0) {
                g_code = CodeState::differs;
                log::line("language: game code differs from the measured build; language switching stays off");
                break;
            }
        }
    }
    return g_code == CodeState::matches;
}

// The settings object when it is the measured build's and free to change.
std::optional<u64> free_settings() {
    u64 holder = game::read<u64>(game::game_address(kGame.settings_holder));
    if (!game::plausible(holder)) return std::nullopt;
    u64 settings = game::read<u64>(holder + kLayout.holder_settings);
    if (!game::plausible(settings)) return std::nullopt;
    u64 type = game::read<u64>(settings);
    if (type != game::game_address(kGame.settings_type)) return std::nullopt;
    if (game::read<u64>(type + kLayout.type_apply) != game::game_address(kGame.settings_apply)) return std::nullopt;
    if (game::read<u64>(type + kLayout.type_data) != game::game_address(kGame.settings_data)) return std::nullopt;
    if (game::read<u32>(settings + kLayout.settings_language) == 0) return std::nullopt;
    for (u32 busy : kLayout.settings_busy)
        if (game::read<u8>(settings + busy) != 0) return std::nullopt;
    return settings;
}

void settle_ignored(std::string_view why) {
    log::line("language: {}; `orvix.game_language` ignored", why);
    g_switch.settled = true;
}

void attempt(std::string_view setting) {
    std::optional<Vec<GameLanguage>> list;
    // Without the Host's table the code can't be looked at yet; the check is
    // made once it can.
    if (game::link_valid() && code_matches()) list = read_languages();
    if (!list) {
        if (++g_switch.list_attempts >= kListAttempts)
            settle_ignored("the game's language table did not show up (another game build?)");
        return;
    }

    const GameLanguage* target = nullptr;
    for (const GameLanguage& lang : *list) {
        for (usize n = 0; n < kNamesMatched && target == nullptr; ++n)
            if (ascii::iequal(lang.names[n].view(), setting)) target = &lang;
        if (target != nullptr) break;
    }
    if (target == nullptr) {
        Text names;
        for (const GameLanguage& lang : *list) {
            if (!names.empty()) names += ", ";
            names += lang.names[0].view();
        }
        log::line("language: `{}` is not one of the game's languages ({})", setting, names);
        g_switch.settled = true;
        return;
    }

    u32 current = game::read<u32>(game::game_address(kGame.current_id));
    if (current != 0 && current == target->id) {
        log::line("language: the game runs in {} ({})", target->names[1].view(), target->names[2].view());
        g_switch.settled = true;
        return;
    }

    std::optional<u64> settings = free_settings();
    if (!settings) {
        if (++g_switch.settings_attempts >= kSettingsAttempts) settle_ignored("the game's settings stayed busy");
        return;
    }
    u32 settings_language = game::read<u32>(*settings + kLayout.settings_language);
    if (current == target->id && settings_language == target->id) return;

    u32 default_id = game::read<u32>(game::game_address(kGame.default_id));
    const GameLanguage* from = language_by_id(*list, current != 0 ? current : default_id);
    if (from == nullptr) from = language_by_id(*list, default_id);
    if (from == nullptr) {
        log::line("language: can't switch on this game build; `orvix.game_language` ignored");
        g_switch.settled = true;
        return;
    }

    // The game applies a whole settings block; a block that already names
    // the language would change nothing, so it goes to the default first and
    // a later attempt comes back here with the game on another language.
    alignas(16) u8 buffer[kLayout.buffer_size] = {};
    __builtin_memcpy(buffer, reinterpret_cast<const void*>(*settings + kLayout.settings_block), kLayout.block_size);
    u32 wanted = target->id == settings_language ? default_id : target->id;
    __builtin_memcpy(buffer + kLayout.buffer_language, &wanted, sizeof(wanted));
    log::line("language: switching to {} ({}){}", target->names[1].view(), target->names[2].view(),
              (target->editions & from->editions) == 0 ? ", which this edition doesn't offer by itself" : "");
    auto apply = reinterpret_cast<ApplySettings>(game::game_address(kGame.settings_apply));
    apply(*settings, buffer);
}

}  // namespace

std::optional<usize> find_code(std::string_view code) {
    for (usize i = 0; i < kLanguages.size(); ++i)
        if (ascii::iequal(kLanguages[i].code, code)) return i;
    return std::nullopt;
}

bool FileEntries::next() {
    while (!rest_.empty()) {
        usize end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        line = config::trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            std::string_view name = line.substr(1);
            section_ = config::trim(name.substr(0, name.find(']')));
            continue;
        }
        usize eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = config::trim(line.substr(0, eq));
        if (!key.empty() && key.front() == '"') key.remove_prefix(1);
        if (!key.empty() && key.back() == '"') key.remove_suffix(1);
        key_ = key;
        raw_value_ = config::trim(line.substr(eq + 1));
        return true;
    }
    return false;
}

bool FileEntries::matches(std::string_view full) const {
    if (!section_) return full == key_;
    std::string_view s = *section_;
    return full.size() == s.size() + 1 + key_.size() && full.substr(0, s.size()) == s && full[s.size()] == '.' &&
           full.substr(s.size() + 1) == key_;
}

Text FileEntries::full_key() const {
    if (!section_) return Text(key_);
    Text out(*section_);
    out.push('.');
    out += key_;
    return out;
}

std::optional<Text> read_value(std::string_view raw) {
    if (raw.empty()) return std::nullopt;
    if (raw[0] == '"') return read_basic(raw.substr(1));
    if (raw[0] == '\'') {
        usize close = raw.find('\'', 1);
        if (close == std::string_view::npos) return std::nullopt;
        return Text(raw.substr(1, close - 1));
    }
    return std::nullopt;
}

std::optional<Text> look_up(std::string_view file, std::string_view key) {
    FileEntries entries(file);
    while (entries.next())
        if (entries.matches(key)) return read_value(entries.raw_value());
    return std::nullopt;
}

std::optional<std::string_view> file_for(std::string_view code) {
    for (const embedded::File& f : translation_files()) {
        std::string_view name = f.name;
        if (!name.ends_with(kFileSuffix)) continue;
        if (ascii::iequal(name.substr(0, name.size() - kFileSuffix.size()), code)) return f.text();
    }
    return std::nullopt;
}

usize menu_language() { return g_menu_language; }

Text translate(std::string_view key) {
    const Language* lang = &kLanguages[g_menu_language < kLanguages.size() ? g_menu_language : kLanguages.size() - 1];
    if (!lang->menus) lang = &kLanguages[kEnglish];
    if (std::optional<std::string_view> file = file_for(lang->code)) {
        if (std::optional<Text> text = look_up(*file, key)) return std::move(*text);
    }
    if (std::optional<std::string_view> file = file_for(kLanguages[kEnglish].code)) {
        if (std::optional<Text> text = look_up(*file, key)) return std::move(*text);
    }
    return Text(key);
}

std::optional<usize> find_language(std::string_view value) {
    std::string_view v = config::trim(value);
    v = v.substr(0, v.find_first_of(".@"));
    v = v.substr(0, kLanguageValueLimit);
    char tag_bytes[kLanguageValueLimit];
    for (usize i = 0; i < v.size(); ++i) tag_bytes[i] = v[i] == '_' ? '-' : v[i];
    std::string_view tag(tag_bytes, v.size());
    if (std::optional<usize> row = find_code(tag)) return row;
    return find_code(mapped_code(tag));
}

usize language_for(std::string_view value) { return find_language(value).value_or(kEnglish); }

void choose_language(std::span<const config::Entry> entries) {
    Error::set_translator(&translate_for_error);
    std::optional<std::string_view> value = config::last_value(entries, "orvix.language");
    usize row = value ? language_for(*value) : kEnglish;
    g_menu_language = row;
    if (row == kEnglish) return;
    const Language& chosen = kLanguages[row];
    log::line("language: {} ({}), menus in {}", chosen.english_name, chosen.code,
              chosen.menus ? chosen.english_name : kLanguages[kEnglish].english_name);
}

void game_language_tick(std::string_view setting, u64 now_ms) {
    if (g_switch.settled || setting.empty()) return;
    if (g_switch.next_ms != 0 && now_ms < g_switch.next_ms) return;
    g_switch.next_ms = now_ms + kAttemptSpacingMs;
    attempt(config::trim(setting));
}

#if ORVIX_NATIVE
void reset_for_tests() {
    g_menu_language = kEnglish;
    g_code = CodeState::untried;
    g_switch = SwitchState{};
    Error::set_translator(nullptr);
    g_test_files = {};
    g_test_files_set = false;
}

void set_files_for_tests(std::span<const embedded::File> files) {
    g_test_files = files;
    g_test_files_set = true;
}
#endif

}  // namespace orvix::runtime::i18n
