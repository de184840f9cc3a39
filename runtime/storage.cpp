/*
 * Keeps the settings as two ordered lists: `merged_` answers look-ups and `saved_` is what goes to
 * the file. `begin` fills the first and empties the second, `read_saved` appends the file's
 * entries to both, `set` updates both, and `save` writes `saved_` alone. The last entry for a key
 * wins, so the order of appending is the precedence. `begin` must come first, since the mod's name
 * locates the file.
 */
#include "runtime/storage.h"

#include "rt/ascii.h"

#include "rt/log.h"
#include "rt/sys.h"
#include "rt/utf.h"

namespace orvix::runtime {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Only the mod's own sections and the hotkeys may come from its saved file:
// the runtime's switches stay with the Host's text and `orvix.toml`.
bool readable_section(std::string_view name) {
    // The dot in the prefix matters: "mod.audio" passes, "model" does not.
    return name == "mod" || name == "keys" || starts_with(name, "mod.");
}

void append_escaped(Text& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '\\': out.append("\\\\"); break;
        case '"': out.append("\\\""); break;
        case '\n': out.append("\\n"); break;
        case '\t': out.append("\\t"); break;
        // The reader has no escape for it; a line end inside a value is \n.
        case '\r': break;
        default: out.push(c); break;
        }
    }
}

}  // namespace

bool valid_setting_key(std::string_view key) {
    usize start = 0;
    for (;;) {
        usize dot = key.find('.', start);
        usize end = dot == std::string_view::npos ? key.size() : dot;
        std::string_view piece = key.substr(start, end - start);
        // Catches an empty key, a leading or trailing dot and two dots in a row. For "a." the
        // second piece starts at the key's end and is empty.
        if (piece.empty()) return false;
        for (char c : piece) {
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            bool fine = letter || (c >= '0' && c <= '9') || c == '_' || c == '-';
            if (!fine) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

void Storage::begin(std::string_view mod_name, Vec<config::Entry> entries) {
    mod_name_ = Text(mod_name);
    merged_ = std::move(entries);
    saved_.clear();
}

void Storage::read_saved(Vec<Text>& messages) {
    read_saved_bytes(sys::read_mod_file(mod_name_.view(), kSavedSettingsFile), messages);
}

void Storage::read_saved_bytes(const std::optional<Vec<u8>>& file, Vec<Text>& messages) {
    if (!file) return;
    Text text = utf::decode_lossy(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    config::Document doc = config::read(text.view());
    // Problems are reported but don't stop the reading; entries the reader did produce are still
    // used.
    for (const config::Problem& p : doc.problems) messages.push(fmt::format("{} {}", kSavedSettingsFile, p));

    Vec<config::Entry> found;
    for (std::string_view name : config::sections(doc.entries.span())) {
        if (!readable_section(name)) {
            messages.push(fmt::format("{}: section `[{}]` ignored (only [mod...] and [keys] are read there)",
                                      kSavedSettingsFile, name));
            continue;
        }
        // Puts the section back in front of the key, since both lists hold full keys.
        for (const config::Setting& s : config::flat_section(doc.entries.span(), name))
            found.push(config::Entry{fmt::format("{}.{}", name, s.key), Text(s.value)});
    }
    if (found.empty()) return;
    log::line("config: {} saved setting(s) read from mods\\{}\\{}", found.size(), mod_name_.view(),
              kSavedSettingsFile);
    merged_.append(found.span());
    saved_.append(found.span());
}

std::optional<std::string_view> Storage::look_up(std::string_view key) const {
    Text full = fmt::format("mod.{}", key);
    return config::last_value(merged_.span(), full.view());
}

Status Storage::set(std::string_view key, std::string_view value) {
    // Checked before either list is touched, so a refused key leaves no trace.
    if (!valid_setting_key(key))
        return Error::invalid_argument("a setting key (letters, digits, `_`, `-`, dots between sections)");
    Text full("mod.");
    for (char c : key) full.push(ascii::lower(c));
    // Older entries for this key go, whatever their case, so the file gets it once. `merged_`
    // keeps its old entries, and the one pushed last hides them.
    saved_.remove_if([&](const config::Entry& e) { return ascii::iequal(e.key.view(), full.view()); });
    // Copies `full`; the push after it moves it away, so the two can't simply be swapped.
    saved_.push(config::Entry{full, Text(value)});
    merged_.push(config::Entry{std::move(full), Text(value)});
    return ok();
}

Text saved_file_text(std::span<const config::Entry> saved) {
    Text body;
    for (std::string_view section : config::sections(saved)) {
        // Puts the blank line before a section instead of after it, so the file doesn't end with
        // one.
        if (!body.empty()) body.push('\n');
        fmt::append(body, "[{}]\n", section);
        for (const config::Setting& s : config::flat_section(saved, section)) {
            fmt::append(body, "{} = \"", s.key);
            append_escaped(body, s.value);
            body.append("\"\n");
        }
    }
    Text file(kSavedSettingsHeader);
    file.append(body.view());
    return file;
}

Status Storage::save() const {
    Text text = saved_file_text(saved_.span());
    return sys::write_mod_file(mod_name_.view(), kSavedSettingsFile,
                               std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()));
}

}  // namespace orvix::runtime
