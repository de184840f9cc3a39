/*
 * Turns the configuration text from the host and the optional settings file into start-up values,
 * hotkeys and a list of messages. Both sources are parsed into one entry list first; the sections
 * are then applied over the defaults, so a bad value costs one message and leaves the field as it
 * was. Hotkeys are bound in a separate call that takes the same entries together with the action
 * names and their default bindings. Nothing here stops at an error or writes to the log itself.
 */
#include "runtime/settings.h"

#include "rt/ascii.h"

#include "rt/buttons.h"
#include "rt/host.h"
#include "rt/utf.h"

namespace orvix::runtime {
namespace {

// One section's keys handled by exact name; the section's word appears in
// the messages ("orvix", "speech").
class Applier {
public:
    // Keeps only a view of the section name and a reference to the messages, so both must outlive
    // the object.
    Applier(std::string_view section, Vec<Text>& messages) : section_(section), messages_(messages) {}

    void unknown(std::string_view key) { messages_.push(fmt::format("unknown setting `{}.{}`", section_, key)); }
    void bad(std::string_view key, std::string_view value) {
        messages_.push(fmt::format("bad value for `{}.{}`: {}", section_, key, value));
    }

    // On a value that can't be read, `out` is left alone: it keeps its default, or whatever an
    // earlier entry set.
    void boolean(std::string_view key, std::string_view value, bool& out) {
        if (std::optional<bool> v = config::read_bool(value)) {
            out = *v;
        } else {
            bad(key, value);
        }
    }
    void integer(std::string_view key, std::string_view value, u64 max, u64& out) {
        std::optional<u64> v = config::read_u64(value);
        // The maximum itself is allowed: with a limit of 60000, 60000 is stored, while 60001 is
        // reported and the field keeps its value.
        if (v && *v <= max) {
            out = *v;
        } else {
            bad(key, value);
        }
    }
    void number(std::string_view key, std::string_view value, float min, float max, float& out) {
        if (std::optional<float> v = config::read_f32(value, min, max)) {
            out = *v;
        } else {
            bad(key, value);
        }
    }

private:
    std::string_view section_;
    Vec<Text>& messages_;
};

void apply_orvix(std::span<const config::Entry> entries, StartupSettings& s, Vec<Text>& messages) {
    Applier a("orvix", messages);
    // Entries are applied in the order the section yields them, so a later good value replaces an
    // earlier one and a later bad value does not undo it.
    for (const config::Setting& kv : config::section(entries, "orvix")) {
        std::string_view k = kv.key;
        std::string_view v = kv.value;
        if (k == "enabled") {
            a.boolean(k, v, s.enabled);
        } else if (k == "log_file") {
            a.boolean(k, v, s.log_file);
        } else if (k == "model_wait_ms") {
            a.integer(k, v, 60000, s.model_wait_ms);
        } else if (k == "update") {
            a.boolean(k, v, s.update);
        } else if (k == "profile_ms") {
            // The largest u64 as the limit means every number that can be read is accepted.
            a.integer(k, v, ~u64{0}, s.profile_ms);
        } else if (k == "profile_actions") {
            a.boolean(k, v, s.profile_actions);
        } else if (k == "pad_menu") {
            a.boolean(k, v, s.pad_menu);
        } else if (k == "pad_menu_hold_ms") {
            a.integer(k, v, 5000, s.pad_menu_hold_ms);
        } else if (k == "pad_menu_chord") {
            buttons::ChordRead chord = buttons::read_chord(v);
            if (chord.ok()) {
                s.pad_menu_chord = chord.mask;
            } else {
                // Worded here instead of through `bad`, so the message can also carry the chord
                // reader's reason.
                messages.push(fmt::format("bad value for `orvix.pad_menu_chord`: {} ({})", v,
                                          buttons::chord_error_text(*chord.error)));
            }
        } else if (k == "game_language") {
            // Trimmed before it is judged: " auto " means none, and a value of
            // white space alone must not start a switch.
            std::string_view name = config::trim(v);
            s.game_language = (name.empty() || ascii::iequal(name, "auto")) ? Text() : Text(name);
        } else if (k == "runtime" || k == "language") {
            // Accepted: the first has no effect here, the translations read the
            // second themselves.
        } else {
            a.unknown(k);
        }
    }
}

void apply_speech(std::span<const config::Entry> entries, StartupSettings::Speech& s, Vec<Text>& messages) {
    Applier a("speech", messages);
    for (const config::Setting& kv : config::section(entries, "speech")) {
        std::string_view k = kv.key;
        std::string_view v = kv.value;
        if (k == "enabled") {
            a.boolean(k, v, s.enabled);
        } else if (k == "mode") {
            // Trimmed and compared without regard to case, so " Bubbles " selects the same mode as
            // "bubble".
            std::string_view word = config::trim(v);
            if (ascii::iequal(word, "auto")) {
                s.mode = SpeechMode::automatic;
            } else if (ascii::iequal(word, "bubble") || ascii::iequal(word, "bubbles")) {
                s.mode = SpeechMode::bubbles;
            } else if (ascii::iequal(word, "subtitle") || ascii::iequal(word, "subtitles")) {
                s.mode = SpeechMode::subtitles;
            } else {
                a.bad(k, v);
            }
        } else if (k == "size") {
            a.number(k, v, 0.5f, 2.0f, s.size);
        } else if (k == "secs") {
            a.number(k, v, 0.0f, 30.0f, s.secs);
        } else if (k == "distance") {
            a.number(k, v, 2.0f, 100.0f, s.distance);
        } else if (k == "ambient") {
            a.boolean(k, v, s.ambient);
        } else {
            a.unknown(k);
        }
    }
}

// Every section name outside the four known ones, reported once by the part
// of the full key before its first full stop.
void check_sections(std::span<const config::Entry> entries, Vec<Text>& messages) {
    // These are views into the entries' own keys, so the entries must stay unchanged while the
    // loop runs.
    Vec<std::string_view> reported;
    for (const config::Entry& e : entries) {
        std::string_view key = e.key.view();
        // "speech.size" gives "speech". For a key with no full stop, find returns npos and substr
        // keeps the whole key, so a bare word outside any section is judged by its full name.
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
    // The size test comes first, so a text that fills the whole buffer without a NUL ends at the
    // limit and no byte past it is read.
    usize n = 0;
    while (n < kConfigTextSize && text[n] != '\0') ++n;
    return {text, n};
}

RuntimeConfig read_runtime_config(std::string_view host_text, const std::optional<Vec<u8>>& file) {
    RuntimeConfig out;
    out.embedded_bytes = host_text.size();
    std::string_view strict = utf::valid_utf8(host_text) ? host_text : std::string_view();

    config::Document embedded = config::read(strict);
    for (const config::Problem& p : embedded.problems) out.messages.push(fmt::format("embedded config {}", p));
    out.entries = std::move(embedded.entries);

    if (file) {
        out.file_read = true;
        // The file is decoded leniently, so a badly encoded one is still parsed; the host's text
        // is instead dropped whole when it is not valid UTF-8.
        Text text = utf::decode_lossy(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
        config::Document doc = config::read(text);
        for (const config::Problem& p : doc.problems)
            out.messages.push(fmt::format("{} {}", kSettingsFile, p));
        // Appended after the host's entries; this order is what lets the file's values win when
        // the sections are applied.
        for (config::Entry& e : doc.entries) out.entries.push(std::move(e));
    }

    // Runs only once both sources are joined. Parsing problems therefore come first in the
    // messages, followed by those of [orvix], the unknown sections and [speech].
    apply_orvix(out.entries.span(), out.settings, out.messages);
    check_sections(out.entries.span(), out.messages);
    apply_speech(out.entries.span(), out.settings.speech, out.messages);
    return out;
}

// `defaults` must hold at least one binding per action name, since both are read with the same
// index. Calling it again rebuilds `hotkeys` from nothing, but messages are added to those already
// there.
void bind_keys(std::span<const config::Entry> entries, std::span<const Text> action_names,
               std::span<const keys::Binding> defaults, bool only_mod, Vec<keys::HotkeyState>& hotkeys,
               Vec<Text>& messages) {
    Vec<config::Setting> keys_section = config::section(entries, "keys");
    hotkeys.clear();
    for (usize i = 0; i < action_names.size(); ++i) {
        std::string_view name = action_names[i].view();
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
        // Pushed even when the binding has no combos, so that hotkeys[i] still belongs to
        // action_names[i]; the sharing check below relies on that.
        hotkeys.push(keys::HotkeyState{std::move(unique)});
    }
    // With other mods loaded, a name that matches nothing here may be one of their actions, so it
    // goes unreported.
    if (only_mod) {
        for (const config::Setting& kv : keys_section) {
            bool known = false;
            for (const Text& name : action_names)
                if (name.view() == kv.key) known = true;
            if (!known) messages.push(fmt::format("`keys.{}`: no action has that name", kv.key));
        }
    }
    // The inner loop starts after i, so each pair is compared once and no action is compared with
    // itself. Three actions on one hotkey give three messages, while two actions sharing several
    // combos give just one.
    for (usize i = 0; i < hotkeys.size(); ++i) {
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
