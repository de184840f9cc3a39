/*
 * Turns an `Error` into text from one constant table indexed by the numeric value of its kind.
 * `info` is the bounds-checked way into that table, and both the static accessors and
 * `format_value` go through it. `display` runs `format_value` for the English text, while
 * `localized` passes the row's key to the installed translator and fills in the error's text
 * itself. The translator is the only mutable state, a plain global pointer without a lock.
 */
#include "rt/error.h"

namespace orvix {
namespace {

struct KindInfo {
    std::string_view name;
    std::string_view display;
    std::string_view key;
    // Also decides which `Error` constructor accepts the kind, so it has to be true exactly for
    // the rows whose display text holds "{}".
    bool carries_text;
};

// Rows stand in the order of `Error::Kind`: `Io` has the value 12 and takes the thirteenth row. A
// kind added or moved in only one of the two places shifts the texts of the kinds after it without
// a compile error.
constexpr KindInfo kKinds[Error::kKindCount] = {
    {"NotInGame", "not in game (no player yet)", "error.not_in_game", false},
    {"EntityGone", "the entity no longer exists", "error.entity_gone", false},
    {"UnknownModel", "the game has no such model", "error.unknown_model", false},
    {"WrongModelKind", "wrong kind of model", "error.wrong_model_kind", false},
    {"ModelStreaming", "the model is still streaming in", "error.model_streaming", false},
    {"ModelNotLoaded", "the model did not stream in in time", "error.model_not_loaded", false},
    {"UnknownWeapon", "the game has no such weapon", "error.unknown_weapon", false},
    {"NoInventory", "the ped has no inventory", "error.no_inventory", false},
    {"NotFound", "nothing found", "error.not_found", false},
    {"InvalidArgument", "invalid argument: {}", "error.invalid_argument", true},
    {"Refused", "the game refused: {}", "error.refused", true},
    {"Unsupported", "not supported in this build yet: {}", "error.unsupported", true},
    {"Io", "file error: {}", "error.io", true},
    {"NoSuchExport", "no such mod or export (or the mod isn't running)", "error.no_such_export", false},
    {"Busy", "the other mod is busy; try again", "error.busy", false},
    {"Failed", "failed: {}", "error.failed", true},
    {"NotReady", "not ready yet", "error.not_ready", false},
};

constinit Error::Translator g_translator = nullptr;

const KindInfo& info(Error::Kind kind) {
    usize i = static_cast<usize>(kind);
    // A value cast from outside the enum ends the process here instead of reading past the table.
    ORVIX_VERIFY_INDEX(i, Error::kKindCount);
    return kKinds[i];
}

}  // namespace

bool Error::carries_text(Kind kind) { return info(kind).carries_text; }
std::string_view Error::display_template(Kind kind) { return info(kind).display; }
std::string_view Error::kind_name(Kind kind) { return info(kind).name; }
std::string_view Error::translation_key(Kind kind) { return info(kind).key; }

Text Error::display() const {
    Text out;
    fmt::Sink s = fmt::text_sink(out);
    format_value(s, fmt::Spec{}, *this);
    return out;
}

void Error::set_translator(Translator translator) { g_translator = translator; }

Text Error::localized() const {
    std::string_view key = translation_key(kind_);
    // A bare key holds no "{what}", so before a translator is set an `Io` error reads just
    // "error.io", without its text.
    Text translated = g_translator != nullptr ? g_translator(key) : Text(key);
    if (!carries_text(kind_)) return translated;
    // Every "{what}" of the translation takes the text; the text itself is
    // not searched again.
    constexpr std::string_view kPlaceholder = "{what}";
    // Only a view into `translated`, which therefore has to stay alive and unchanged through the
    // loop.
    std::string_view rest = translated.view();
    Text out;
    // With "file error: {what}" the match is at 12, so 12 characters are copied, the text follows,
    // and 12 + 6 = 18 are dropped, leaving nothing to search.
    for (usize at = rest.find(kPlaceholder); at != std::string_view::npos; at = rest.find(kPlaceholder)) {
        out += rest.substr(0, at);
        out += what_.view();
        rest.remove_prefix(at + kPlaceholder.size());
    }
    out += rest;
    return out;
}

void format_value(fmt::Sink& out, const fmt::Spec& spec, const Error& e) {
    const KindInfo& k = info(e.kind());
    // The debug flag is the only part of the spec read here.
    if (spec.debug) {
        out.put(k.name);
        if (k.carries_text) {
            out.put('(');
            fmt::write_debug_str(out, e.what());
            out.put(')');
        }
        return;
    }
    if (!k.carries_text) {
        out.put(k.display);
        return;
    }
    // The display texts hold one placeholder, which takes `what` unchanged.
    usize at = k.display.find("{}");
    // For "file error: {}" the placeholder is at 12 and the tail starts at 14, here empty. The
    // "{}" must be present, since a failed find would make `at + 2` wrap round to 1.
    out.put(k.display.substr(0, at));
    out.put(e.what());
    out.put(k.display.substr(at + 2));
}

}  // namespace orvix
