/*
 * Turns the Host's text and the settings file into one RuntimeConfig, and turns `[keys]` entries
 * into hotkeys. Both texts are parsed into one entry list, the file's entries last; the section
 * tables are then applied over fields that already hold their defaults. A bad value does not stop
 * the reading: it adds a message and the next entry is taken. bind_keys works on such an entry
 * list once the Action names are known.
 */
#include "runtime/settings.h"

#include "rt/ascii.h"

#include "rt/buttons.h"
#include "rt/host.h"
#include "rt/utf.h"

namespace orvix::runtime {
namespace {

// One value of a section applied by its row's kind; a value that does not
// read, or lies outside the range, leaves the default and says so.
template <class R, class W>
void apply_value(std::string_view section, const config::SettingRow<R, W>& row, std::string_view value, R& out,
                 Vec<Text>& messages) {
    std::string_view key = row.key;
    // A good value returns from its case; a break leads to the shared message at the end. `out` is
    // written only after the check has passed, so a rejected value leaves whatever the default or
    // an earlier entry put there.
    switch (row.kind) {
        case config::Kind::boolean:
            if (std::optional<bool> v = config::read_bool(value)) {
                out.*row.place.flag = *v;
                return;
            }
            break;
        case config::Kind::integer:
            // Both ends are allowed: `pad_menu_hold_ms`, with 0 to 5000, takes 5000 and refuses
            // 5001.
            if (std::optional<u64> v = config::read_u64(value); v && *v >= row.min.whole && *v <= row.max.whole) {
                out.*row.place.whole = *v;
                return;
            }
            break;
        case config::Kind::number:
            if (std::optional<float> v = config::read_f32(value, row.min.number, row.max.number)) {
                out.*row.place.number = *v;
                return;
            }
            break;
        case config::Kind::chord: {
            buttons::ChordRead chord = buttons::read_chord(value);
            if (chord.ok()) {
                out.*row.place.mask = chord.mask;
            } else {
                // A chord words its own message because its reader gives a reason, and so returns
                // instead of reaching the general one.
                messages.push(fmt::format("bad value for `{}.{}`: {} ({})", section, key, value,
                                          buttons::chord_error_text(*chord.error)));
            }
            return;
        }
        case config::Kind::word: {
            std::string_view word = config::trim(value);
            for (const config::Word& w : row.words) {
                if (ascii::iequal(word, w.name)) {
                    out.*row.place.word = static_cast<W>(w.value);
                    return;
                }
            }
            break;
        }
        case config::Kind::text: {
            // Trimmed before it is judged: " auto " means none, and a value of
            // white space alone must not start a language switch.
            std::string_view text = config::trim(value);
            // Empty and "auto" both store an empty Text, so "auto" in a later entry undoes a
            // language set by an earlier one.
            out.*row.place.text = (text.empty() || ascii::iequal(text, "auto")) ? Text() : Text(text);
            return;
        }
        // Accepted unread, so `runtime` and `language` bring no unknown-setting message.
        case config::Kind::any: return;
    }
    messages.push(fmt::format("bad value for `{}.{}`: {}", section, key, value));
}

// A section's keys handled by exact name through its table; the section's
// word appears in the messages ("orvix", "speech").
template <class R, class Rows>
void apply_section(std::span<const config::Entry> entries, std::string_view section, const Rows& rows, R& out,
                   Vec<Text>& messages) {
    for (const config::Setting& kv : config::section(entries, section)) {
        if (const auto* row = config::find_row(rows, kv.key)) {
            apply_value(section, *row, kv.value, out, messages);
        } else {
            messages.push(fmt::format("unknown setting `{}.{}`", section, kv.key));
        }
    }
}

// Every section name outside the four known ones, reported once by the part
// of the full key before its first full stop.
void check_sections(std::span<const config::Entry> entries, Vec<Text>& messages) {
    Vec<std::string_view> reported;
    for (const config::Entry& e : entries) {
        std::string_view key = e.key.view();
        // Without a full stop find gives npos and the whole key is taken; `foo.bar.baz` gives
        // `foo`.
        std::string_view top = key.substr(0, key.find('.'));
        if (top == "orvix" || top == "keys" || top == "mod" || top == "speech") continue;
        if (reported.contains(top)) continue;
        reported.push(top);
        messages.push(
            fmt::format("unknown section `[{}]` (known: [orvix], [keys], [mod], [speech])", top));
    }
}

}  // namespace

std::string_view host_config_text() {
    const char* text = host::link().config_text;
    // The size bound is tested first, so a text that fills the buffer without a NUL is not read
    // past its end.
    usize n = 0;
    while (n < kConfigTextSize && text[n] != '\0') ++n;
    return {text, n};
}

RuntimeConfig read_runtime_config(std::string_view host_text, const std::optional<Vec<u8>>& file) {
    RuntimeConfig out;
    // Counted before the UTF-8 check, so it gives the size even of a text that is then ignored.
    out.embedded_bytes = host_text.size();
    std::string_view strict = utf::valid_utf8(host_text) ? host_text : std::string_view();

    config::Document embedded = config::read(strict);
    for (const config::Problem& p : embedded.problems) out.messages.push(fmt::format("embedded config {}", p));
    out.entries = std::move(embedded.entries);

    if (file) {
        out.file_read = true;
        // Unlike the Host's text, a file with bad bytes is not dropped whole: it is decoded
        // lossily and still parsed.
        Text text = utf::decode_lossy(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
        config::Document doc = config::read(text);
        for (const config::Problem& p : doc.problems)
            out.messages.push(fmt::format("{} {}", kSettingsFile, p));
        // Entries are applied by overwriting, so the file wins only because its entries are
        // appended after the Host's.
        for (config::Entry& e : doc.entries) out.entries.push(std::move(e));
    }

    apply_section(out.entries.span(), "orvix", kOrvixSettings, out.settings, out.messages);
    check_sections(out.entries.span(), out.messages);
    apply_section(out.entries.span(), "speech", speech::kSpeechSettings, out.settings.speech, out.messages);
    return out;
}

void bind_keys(std::span<const config::Entry> entries, std::span<const Text> action_names,
               std::span<const keys::Binding> defaults, bool only_mod, Vec<keys::HotkeyState>& hotkeys,
               Vec<Text>& messages) {
    Vec<config::Setting> keys_section = config::section(entries, "keys");
    hotkeys.clear();
    for (usize i = 0; i < action_names.size(); ++i) {
        std::string_view name = action_names[i].view();
        // `defaults` runs parallel to `action_names` and must be at least as long.
        keys::Binding chosen = defaults[i];
        for (const config::Setting& kv : keys_section) {
            if (kv.key != name) continue;
            keys::BindingRead read = keys::read_binding(kv.value);
            if (read.ok()) {
                chosen = std::move(read.binding);
            } else {
                messages.push(fmt::format("`keys.{}` = {}: {}; keeping the default", name, kv.value,
                                          keys::binding_error_text(*read.error)));
            }
        }
        // Repeats within one Action count once, the first kept.
        keys::Binding unique;
        for (const keys::Combo& c : chosen.combos)
            if (!unique.combos.contains(c)) unique.combos.push(c);
        // One push per name, even with no combos, keeps hotkeys[i] matched to action_names[i],
        // which the sharing check below relies on.
        hotkeys.push(keys::HotkeyState{std::move(unique)});
    }
    // With other mods loaded, an unknown name may be an Action of theirs, so nothing is reported
    // then.
    if (only_mod) {
        for (const config::Setting& kv : keys_section) {
            bool known = false;
            for (const Text& name : action_names)
                if (name.view() == kv.key) known = true;
            if (!known) messages.push(fmt::format("`keys.{}`: no action has that name", kv.key));
        }
    }
    for (usize i = 0; i < hotkeys.size(); ++i) {
        // Starting at i + 1 compares each pair once: three Actions give 0-1, 0-2 and 1-2. A pair
        // sharing several combos still gets one message.
        for (usize j = i + 1; j < hotkeys.size(); ++j) {
            bool shared = false;
            for (const keys::Combo& c : hotkeys[i].binding.combos)
                if (hotkeys[j].binding.combos.contains(c)) shared = true;
            if (shared)
                messages.push(fmt::format("`{}` and `{}` share a hotkey; both will run", action_names[i],
                                          action_names[j]));
        }
    }
}

}  // namespace orvix::runtime
